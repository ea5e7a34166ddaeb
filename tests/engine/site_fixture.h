// Test support: a fresh site directory per test (the run works in the
// current directory), byte-exact file helpers, and a recorder that stands in
// for the message box and answers every box with its default button.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/message_box.h"

struct RecordedBox {
    bool owned;
    std::string text;
    std::string caption;
    UINT type;
};

// Every box shown while a BoxRecorder lives is kept, in order.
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

std::string ReadFileBytes(const std::string& path);  // "<missing>" when it cannot be read
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
// Names in `dir` other than "." and "..", sorted.
std::vector<std::string> ListDirectory(const std::string& dir);
// Runs `command` through /bin/sh; gives its exit status.
int RunShell(const std::string& command);

// Creates a temporary directory, makes it the current directory for the
// test and removes it afterwards.
class SiteTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the three site files; the options' page line is `pagePath`.
    void WriteSite(const std::string& prefix, const std::string& postfix,
                   const std::string& pagePath = "news.html");
    static std::string OptionsText(const std::string& pagePath);

    std::string dir_;
    std::string previousDir_;
    BoxRecorder boxes_;
};
