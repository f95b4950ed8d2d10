/*
 * Shows a growing log in a text widget while holding the shown text to a byte budget. Pieces and
 * notes both go through one edit that appends at the end, drops the oldest lines and then settles
 * the scroll position. FLineBytes holds one entry per shown line, oldest first, apart from the
 * note about older lines, and FShownBytes is their sum.
 */
#include "log_tab_view.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace leddemo {

TLogTabView::TLogTabView(QPlainTextEdit* Memo, std::string FileName, std::size_t MaxBytes)
    : FMemo(Memo), FFileName(std::move(FileName)), FMaxBytes(MaxBytes) {
  // A log grows without end; nobody undoes its lines.
  FMemo->setUndoRedoEnabled(false);
}

QString TLogTabView::OlderLinesNote() const {
  return QStringLiteral("... older lines are in the file ") + QString::fromStdString(FFileName);
}

void TLogTabView::Restart(bool OlderLeftOut) {
  FMemo->clear();
  FLineBytes.clear();
  FShownBytes = 0;
  FPlaceholder = false;
  FHasNote = false;
  if (OlderLeftOut) {
    // The line break puts the text that follows in block 1, where the trimming expects the oldest
    // line.
    const QString note = OlderLinesNote() + QLatin1Char('\n');
    FMemo->setPlainText(note);
    FHasNote = true;
  }
  QTextCursor caret = FMemo->textCursor();
  caret.movePosition(QTextCursor::End);
  FMemo->setTextCursor(caret);
}

void TLogTabView::Add(const TTextPiece& Piece) { Edit(&Piece, nullptr); }

void TLogTabView::AddNote(const QString& Line) { Edit(nullptr, &Line); }

void TLogTabView::Edit(const TTextPiece* Piece, const QString* Note) {
  if (FPlaceholder) Restart(false);
  QScrollBar* bar = FMemo->verticalScrollBar();
  // A selection or a view scrolled up means someone is reading, so the view does not jump to the
  // end.
  const bool selected = FMemo->textCursor().hasSelection();
  const bool atEnd = !selected && bar->value() >= bar->maximum();
  // Where the view begins; the cursor moves with the text when lines above
  // it go.
  const QTextCursor top = FMemo->cursorForPosition(QPoint(0, 0));

  QTextDocument* doc = FMemo->document();
  QTextCursor edit(doc);
  edit.beginEditBlock();
  edit.movePosition(QTextCursor::End);
  if (Piece != nullptr) {
    edit.insertText(Piece->Text);
    for (std::uint32_t bytes : Piece->LineBytes) {
      FLineBytes.push_back(bytes);
      FShownBytes += bytes;
    }
  } else {
    edit.insertText(*Note + QLatin1Char('\n'));
    // A note takes nothing from the budget, but needs its entry so that entries and blocks stay in
    // step.
    FLineBytes.push_back(0);
  }

  // Drop the oldest lines beyond the budget, below the note that says so.
  std::size_t drop = 0;
  // With a budget of 100 and lines of 60, 50 and 30 bytes, the sum 140 falls to 80 and drop is 1.
  while (FShownBytes > FMaxBytes && !FLineBytes.empty()) {
    FShownBytes -= FLineBytes.front();
    FLineBytes.pop_front();
    ++drop;
  }
  bool trimmed = false;
  if (drop != 0) {
    if (!FHasNote) {
      QTextCursor head(doc);
      head.insertText(OlderLinesNote() + QLatin1Char('\n'));
      FHasNote = true;
    }
    const QTextBlock first = doc->findBlockByNumber(1);
    // Block 0 is the note, so blocks 1 to `drop` go; for drop 3, block 4 is the first one kept.
    const QTextBlock keep = doc->findBlockByNumber(1 + static_cast<int>(drop));
    QTextCursor cut(doc);
    cut.setPosition(first.position());
    cut.setPosition(keep.isValid() ? keep.position() : doc->characterCount() - 1, QTextCursor::KeepAnchor);
    cut.removeSelectedText();
    trimmed = true;
  }
  edit.endEditBlock();

  if (atEnd) {
    QTextCursor caret = FMemo->textCursor();
    caret.movePosition(QTextCursor::End);
    FMemo->setTextCursor(caret);
    FMemo->ensureCursorVisible();
    bar->setValue(bar->maximum());
  } else if (trimmed) {
    // The lines the reader looks at stay in view.
    bar->setValue(top.block().firstLineNumber());
  }
}

}  // namespace leddemo
