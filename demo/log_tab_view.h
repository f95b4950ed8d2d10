// TLogTabView: the text of one log tab, fed with the lines appended to its
// file. It keeps the newest lines up to a byte budget of the file, says in
// its first line when older lines are left out, and leaves the reader's view
// alone: a view at the end follows new lines, a view scrolled up or holding
// a selection stays where it is.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "log_tab_reader.h"

class QPlainTextEdit;

namespace leddemo {

class TLogTabView {
 public:
  // `Memo` shows the file `FileName`, at most `MaxBytes` bytes of it.
  TLogTabView(QPlainTextEdit* Memo, std::string FileName, std::size_t MaxBytes = TLogTabReader::MaxTabBytes);

  // Starts again: the placeholder or the lines shown go. With
  // `OlderLeftOut` the first line says that older lines are in the file.
  void Restart(bool OlderLeftOut);
  // Adds the lines of `Piece` at the end and drops the oldest lines beyond
  // the byte budget.
  void Add(const TTextPiece& Piece);
  // Adds a line that is not in the file, such as a note of lines lost.
  void AddNote(const QString& Line);

  // The first line when older lines are left out.
  QString OlderLinesNote() const;
  // Bytes of the file that the lines on show take.
  std::size_t ShownBytes() const { return FShownBytes; }
  bool HasOlderLinesNote() const { return FHasNote; }

 private:
  void Edit(const TTextPiece* Piece, const QString* Note);

  QPlainTextEdit* FMemo;
  std::string FFileName;
  std::size_t FMaxBytes;
  bool FHasNote = false;
  bool FPlaceholder = true;  // the memo shows the file's name, not its lines
  std::deque<std::uint32_t> FLineBytes;  // one entry per line on show, oldest first
  std::size_t FShownBytes = 0;
};

}  // namespace leddemo
