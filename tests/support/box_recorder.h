// Stands in for the message box and the engine's error box while it lives:
// every box is kept, in order, and answered with its default button. The
// engine's boxes keep the bytes it gave, in the site's encoding.
#pragma once

#include <string>
#include <vector>

#include "engine/error_box.h"
#include "platform/message_box.h"

struct RecordedBox {
    bool owned;
    std::string text;
    std::string caption;
    UINT type;
};

class BoxRecorder {
  public:
    BoxRecorder();
    ~BoxRecorder();
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    const std::vector<RecordedBox>& Boxes() const;
    // The texts of the boxes, in order.
    std::vector<std::string> Texts() const;
    void Clear();

  private:
    MessageBoxPresenter previous_;
    ErrorBoxPresenter previousError_;
};

// The message of an engine failure; "" for none.
inline std::string MessageOf(const RunError& error) {
    return error ? error.message : "";
}
