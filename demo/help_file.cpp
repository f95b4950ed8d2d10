/*
 * Turns a plain-text help file into numbered topics and shows one of them in a window. Each header
 * line closes the topic before it and opens the next. A lookup reads and parses the file again on
 * every call, and a failure to read or find reaches the caller as EDemoError.
 */
#include "help_file.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ini_writer.h"

namespace leddemo {

namespace {

// Reads a topic header "[N] Title"; false for any other line.
bool TopicHeader(const std::string& line, int& context, std::string& title) {
  if (line.size() < 3 || line[0] != '[') return false;
  std::size_t i = 1;
  long long n = 0;
  // The bound ends the loop once n passes 1000000000, so a long run of digits cannot overflow n
  // and an accepted number fits an int. For "[205] Using", n goes 2, 20, 205 and i stops at the
  // bracket.
  while (i < line.size() && line[i] >= '0' && line[i] <= '9' && n <= 1000000000) {
    n = n * 10 + (line[i] - '0');
    ++i;
  }
  if (i == 1 || i >= line.size() || line[i] != ']' || n > 1000000000) return false;
  std::size_t t = i + 1;
  while (t < line.size() && (line[t] == ' ' || line[t] == '\t')) ++t;
  context = static_cast<int>(n);
  title = line.substr(t);
  return true;
}

}  // namespace

std::vector<THelpTopic> ParseHelpText(const std::string& Text) {
  std::vector<THelpTopic> topics;
  std::vector<std::string> body;
  // Must run before the next topic is pushed, because it stores the collected lines in
  // topics.back().
  auto finish = [&] {
    if (topics.empty()) return;
    // Blank lines that only separate one topic from the next are not text.
    while (!body.empty() && body.back().find_first_not_of(" \t") == std::string::npos) body.pop_back();
    std::string text;
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (i > 0) text += '\n';
      text += body[i];
    }
    topics.back().Text = std::move(text);
    body.clear();
  };
  for (const std::string& line : SplitLines(Text)) {
    THelpTopic topic;
    if (TopicHeader(line, topic.Context, topic.Title)) {
      finish();
      topics.push_back(std::move(topic));
    } else if (!topics.empty()) {
      body.push_back(line);
    }
  }
  finish();
  return topics;
}

THelpTopic LoadHelpTopic(const std::string& FileName, int Context) {
  std::string text;
  if (!ReadWholeFile(FileName, text)) throw EDemoError("Cannot open help file " + FileName);
  // When a number occurs twice, the first topic in the file wins.
  for (THelpTopic& topic : ParseHelpText(text))
    if (topic.Context == Context) return std::move(topic);
  throw EDemoError("Help topic " + std::to_string(Context) + " not found in " + FileName);
}

THelpWindow::THelpWindow(QWidget* Owner) : QDialog(Owner) {
  setObjectName("HelpWindow");
  setModal(false);
  resize(520, 420);
  mText = new QPlainTextEdit(this);
  mText->setReadOnly(true);
  bClose = new QPushButton(tr("Close"), this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(mText);
  layout->addWidget(bClose, 0, Qt::AlignRight);
  connect(bClose, &QPushButton::clicked, this, &QDialog::close);
}

// Works on a window already open too: title and text are replaced and the window comes to the
// front.
void THelpWindow::ShowTopic(const THelpTopic& Topic) {
  setWindowTitle(QString::fromStdString(Topic.Title));
  mText->setPlainText(QString::fromStdString(Topic.Text));
  show();
  raise();
  activateWindow();
}

}  // namespace leddemo
