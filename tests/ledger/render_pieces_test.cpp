// A line renders piece by piece into a reused buffer: pieces of every
// length, lines longer than any before and shorter ones after them come out
// exactly.
#include <gtest/gtest.h>

#include <string>

#include <uled/ledger.h>

using uled::TLedger;

TEST(render_pieces, every_piece_length_and_growing_shrinking_lines) {
  TLedger ledger;
  ledger.SetFormat("<%s|%m|\\%%l %u>");
  ledger.UserName = "user";
  for (std::size_t n : {0u, 1u, 3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 100u, 5000u, 2u, 300u}) {
    std::string msg, sobject;
    for (std::size_t i = 0; i < n; ++i) msg += static_cast<char>('a' + i % 26);
    for (std::size_t i = 0; i < n % 19; ++i) sobject += static_cast<char>('A' + i % 26);
    const auto level = static_cast<uled::TLogLevel>(n % 256);
    EXPECT_EQ(ledger.BuildLine(level, sobject, msg),
              "<" + sobject + "|" + msg + "|%" + std::to_string(level) + " user>")
        << n;
  }
}
