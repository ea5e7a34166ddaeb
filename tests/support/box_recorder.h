// Stands in for the message box while it lives: every box is kept, in
// order, and answered with its default button.
#pragma once

#include <string>
#include <vector>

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
};
