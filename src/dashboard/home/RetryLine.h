#pragma once

#include "ElidedLabel.h"

#include <optional>

// The line beside "Retry Last Submission": why Retry is offered, or where the text of the last retry went,
// wrapped whole at any window size (its end names the window Retry will use; only a line longer than any
// the app words would be cut). For a screen reader it is a status line whose accessible name is the whole
// line. It is not spoken as it changes: the outcome it shows is said once by the app, whatever page is
// current or whether the window is shown.
class RetryLine : public ElidedLabel {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 12;
    explicit RetryLine(QWidget* parent = nullptr);

    // Shows `line` (hidden when there is none).
    void present(const std::optional<QString>& line);
};
