#pragma once

#include "ElidedLabel.h"

#include <optional>

// The line beside "Retry Last Submission": why Retry is offered, or where the text of the last retry went,
// cut to two lines on screen. For a screen reader it is a notification whose accessible name is the whole
// line; a new line is raised as the notification showing, so that it is read out without moving the focus
// (Orca speaks a notification as it shows; an alert that does not take the focus it passes over in silence).
class RetryLine : public ElidedLabel {
    Q_OBJECT
public:
    explicit RetryLine(QWidget* parent = nullptr);

    // Shows `line` (hidden when there is none) and announces it when it changed.
    void present(const std::optional<QString>& line);
};
