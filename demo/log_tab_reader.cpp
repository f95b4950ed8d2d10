#include "log_tab_reader.h"

#include <utility>

#include <filesystem>
#include <system_error>

namespace leddemo {

// A tab starts with the newest lines of its file: only the file's tail is
// ever read, however large the file is.
TTabSource::TTabSource(std::string Name)
    : FileName(std::move(Name)),
      Follower(FileName, uled::TFollowStart::LastBytes, TLogTabReader::MaxTabBytes) {}

TLogTabReader::TLogTabReader(TReadDone OnReadDone) : FOnReadDone(std::move(OnReadDone)) {
  FThread = std::thread(&TLogTabReader::Run, this);
}

TLogTabReader::~TLogTabReader() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStop = true;
  }
  FWake.notify_all();
  FThread.join();
}

void TLogTabReader::Request(unsigned Read, std::vector<std::shared_ptr<TTabSource>> Sources) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FRead = Read;
    FSources = std::move(Sources);
    FWaiting = true;
  }
  FWake.notify_all();
}

void TLogTabReader::Run() {
  for (;;) {
    unsigned read = 0;
    std::vector<std::shared_ptr<TTabSource>> sources;
    {
      std::unique_lock<std::mutex> guard(FLock);
      FWake.wait(guard, [this] { return FStop || FWaiting; });
      if (FStop) return;
      read = FRead;
      sources = std::move(FSources);
      FSources.clear();
      FWaiting = false;
    }
    std::vector<TTabText> texts;
    for (const auto& source : sources) {
      TTabText text = ReadOne(source);
      if (text.First || text.OlderSkipped || text.MissedLines || !text.Pieces.empty())
        texts.push_back(std::move(text));
    }
    // Sources that the window has dropped meanwhile go here, on this thread.
    sources.clear();
    FOnReadDone(read, std::move(texts));
  }
}

TTabText TLogTabReader::ReadOne(const std::shared_ptr<TTabSource>& Source) {
  TTabText text;
  text.Source = Source;
  uled::TFollowResult result;
  // Before the first text the file's size tells whether its head will be
  // left out.
  std::error_code ec;
  const bool large = !Source->Found && std::filesystem::file_size(Source->FileName, ec) > MaxTabBytes && !ec;
  try {
    result = Source->Follower.Poll(MaxTabBytes);
  } catch (const std::exception&) {
    // Nothing could be read this time; the tab keeps what it shows.
    return text;
  }
  if (!Source->Found && result.Text.empty() && result.SkippedBytes == 0) return text;
  text.First = !Source->Found;
  Source->Found = true;
  text.OlderSkipped = result.SkippedBytes != 0 || (text.First && large);
  text.MissedLines = result.MissedUnknown;
  text.Pieces = Pieces(result.Text);
  return text;
}

std::vector<TTextPiece> TLogTabReader::Pieces(const std::string& FileText) {
  std::vector<TTextPiece> pieces;
  std::string shown;  // the piece's text, line breaks as '\n'
  TTextPiece piece;
  auto finish = [&] {
    piece.Text = QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
    pieces.push_back(std::move(piece));
    piece = TTextPiece();
    shown.clear();
  };
  const std::size_t size = FileText.size();
  std::size_t begin = 0;
  while (begin < size) {
    // One line: up to CR LF, LF or a lone CR, or to the end of the text.
    std::size_t end = FileText.find_first_of("\r\n", begin);
    std::size_t next;
    if (end == std::string::npos) {
      end = next = size;
    } else if (FileText[end] == '\r' && end + 1 < size && FileText[end + 1] == '\n') {
      next = end + 2;
    } else {
      next = end + 1;
    }
    shown.append(FileText, begin, end - begin);
    shown.push_back('\n');
    piece.LineBytes.push_back(static_cast<std::uint32_t>(next - begin));
    begin = next;
    if (shown.size() >= MaxPieceBytes) finish();
  }
  if (!shown.empty()) finish();
  return pieces;
}

}  // namespace leddemo
