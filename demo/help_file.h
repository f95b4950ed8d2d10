// The demo's help: a plain-text help file of numbered topics, and the window
// that shows one topic.
//
// Help file format: a line "[N] Title" starts the topic with context number
// N (a decimal number); the lines after it, up to the next such line, are
// the topic's text. Lines before the first topic are ignored.
//
//   [205] Using the demo
//   The upper half starts and stops the two event generators.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QPlainTextEdit;
class QPushButton;

namespace leddemo {

struct THelpTopic {
  int Context = 0;
  std::string Title;
  std::string Text;  // the topic's lines, joined by "\n"
};

// The topics of a help text, in file order.
std::vector<THelpTopic> ParseHelpText(const std::string& Text);

// Reads `FileName` and returns the topic with context number `Context`.
// Raises EDemoError "Cannot open help file NAME" when the file cannot be
// read, and "Help topic N not found in NAME" when it holds no such topic.
THelpTopic LoadHelpTopic(const std::string& FileName, int Context);

// A non-modal window that shows one help topic; owned by its parent.
class THelpWindow : public QDialog {
  Q_OBJECT
 public:
  explicit THelpWindow(QWidget* Owner);
  void ShowTopic(const THelpTopic& Topic);

  QPlainTextEdit* mText;
  QPushButton* bClose;
};

}  // namespace leddemo
