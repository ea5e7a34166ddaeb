/*
 * Swaps both presenters for free functions that append to one file-level list, shared by all
 * recorders, and puts the previous presenters back on destruction.
 */
#include "tests/support/box_recorder.h"

namespace {

std::vector<RecordedBox> g_boxes;

int Record(const MessageBoxRequest& request) {
    g_boxes.push_back({request.owner != nullptr, request.text, request.caption, request.type});
    return DefaultAnswer(request.type);
}

// The engine's boxes as the engine gives them: in the site's encoding, the
// cause on the line below.
void RecordError(const ErrorBoxRequest& request) {
    std::string text = request.text;
    // Gives "text\ncause", the same form that boxes::Why builds.
    if (request.cause != nullptr) text += std::string("\n") + request.cause;
    g_boxes.push_back({false, text, request.caption, kErrorBoxType});
}

}  // namespace

BoxRecorder::BoxRecorder()
    : previous_(SetMessageBoxPresenter(&Record)),
      previousError_(SetErrorBoxPresenter(&RecordError)) {
    // The destructor leaves the list filled, so a new recorder must empty it.
    g_boxes.clear();
}

BoxRecorder::~BoxRecorder() {
    SetMessageBoxPresenter(previous_);
    SetErrorBoxPresenter(previousError_);
}

const std::vector<RecordedBox>& BoxRecorder::Boxes() const {
    // This refers to the live list: later boxes or Clear() change what the caller sees.
    return g_boxes;
}

std::vector<std::string> BoxRecorder::Texts() const {
    std::vector<std::string> texts;
    for (const RecordedBox& box : g_boxes) texts.push_back(box.text);
    return texts;
}

void BoxRecorder::Clear() {
    g_boxes.clear();
}
