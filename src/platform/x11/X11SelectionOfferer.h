#pragma once

#include "SelectionOffer.h"

#include <memory>

// Offers on an X connection of our own, with a window of its own that owns the selections. Requests are
// answered as they arrive, on the main thread (through the connection's socket notifier); large texts go
// out in pieces (INCR). The connection is opened on first use; without an X display nothing is offered.
class X11SelectionOfferer final : public SelectionOfferer {
public:
    X11SelectionOfferer();
    ~X11SelectionOfferer() override;

    std::shared_ptr<SelectionOffer> offer(SelectionOffer::Selection selection, const QString& text,
                                          const Target& target) override;
    bool ownsSelection(SelectionOffer::Selection selection) const override;

    struct Connection; // the X connection, its window and the live offers

private:
    Connection* connection();

    std::shared_ptr<Connection> m_connection;
};
