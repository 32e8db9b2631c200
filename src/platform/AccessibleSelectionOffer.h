#pragma once

#include <QList>

#include <optional>

class QAccessibleInterface;

// Lets a container tell a screen reader which of its children are selected through the AT-SPI Selection
// interface, which Qt 6.4's bridge does not offer. Without it a reader looking for the current item of a
// list asks every child (and every child's children) for its state, one call each; with it, a handful of
// calls. The offer stands in front of Qt's bridge on the accessibility bus: the Selection interface of the
// containers it knows is answered here, everything else by Qt. Main thread only.
namespace AccessibleSelectionOffer {

// The positions of `container`'s selected children, or nothing when `container` is not one of those that
// offer the interface.
using SelectedChildren = std::optional<QList<int>> (*)(QAccessibleInterface* container);

// Adds a source of containers. The offer is put in place once Qt's bridge is on the bus (call again
// later if it was not yet: each call tries); true once it is.
bool offer(SelectedChildren selected);

} // namespace AccessibleSelectionOffer
