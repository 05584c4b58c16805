// QR images are checked by decoding them: the SVG is rendered to PNG by rsvg-convert and read
// back by zbarimg (packages librsvg2-bin and zbar-tools).
#include "chan/qr_svg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "support/run_binary.h"
#include "support/temp_home.h"
#include "util/fs.h"

namespace chan {
namespace {

namespace fs = std::filesystem;

// What a QR reader makes of the SVG document, byte for byte.
std::string decode(const std::string& svg, const fs::path& dir) {
  const fs::path svg_file = dir / "code.svg", png_file = dir / "code.png";
  std::ofstream(svg_file, std::ios::binary) << svg;
  test_support::Outcome rendered =
      test_support::run_binary("/usr/bin/rsvg-convert", {"-o", png_file.string(), svg_file.string()});
  EXPECT_EQ(rendered.status, 0) << rendered.err;
  test_support::Outcome read =
      test_support::run_binary("/usr/bin/zbarimg", {"--quiet", "--raw", "-Sbinary", png_file.string()});
  EXPECT_EQ(read.status, 0) << read.err;
  return read.out;
}

TEST(QrSvgTest, ImagesDecodeToTheirText) {
  test_support::TempHome scratch;
  const std::string texts[] = {
      "KEY-1",
      "1234567890",                               // digits only
      "knb://pair?key=AbC-123_xyz&desk=Desk%20",  // mixed modes
      std::string(400, 'Q') + "tail",             // a large version
      "schl\xC3\xBCssel \xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87",
  };
  for (const std::string& text : texts) {
    std::optional<QrMatrix> matrix = qr_matrix(text);
    ASSERT_TRUE(matrix.has_value()) << text;
    EXPECT_EQ(decode(qr_svg(*matrix), scratch.root()), text);
  }
}

TEST(QrSvgTest, DrawsSquareModulesWithAQuietZoneAndNeverBelow240Pixels) {
  EXPECT_EQ(qr_module_pixels(21), 9);  // 29 modules with the zone: 261 px
  EXPECT_EQ(qr_module_pixels(25), 8);  // 33: 264 px
  EXPECT_EQ(qr_module_pixels(232), 1);
  EXPECT_EQ(qr_module_pixels(177), 2);  // version 40: 370 px

  const std::optional<QrMatrix> matrix = qr_matrix("KEY-1");
  ASSERT_TRUE(matrix.has_value());
  ASSERT_EQ(matrix->width, 21);  // version 1
  const std::string svg = qr_svg(*matrix);
  EXPECT_NE(svg.find("width=\"261\" height=\"261\""), std::string::npos);
  EXPECT_NE(svg.find("fill=\"#fff\""), std::string::npos);
  EXPECT_NE(svg.find("fill=\"#000\""), std::string::npos);
  // The top-left finder pattern: a run of 7 dark modules starting after the 4-module zone.
  EXPECT_NE(svg.find("M36 36h63v9h-63z"), std::string::npos);
  // Every dark run lies inside the symbol, away from the quiet zone.
  std::regex run(R"(M(\d+) (\d+)h(\d+)v9h-\d+z)");
  int runs = 0;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), run); it != std::sregex_iterator(); ++it, ++runs) {
    const int x = std::stoi((*it)[1]), y = std::stoi((*it)[2]), w = std::stoi((*it)[3]);
    EXPECT_GE(x, 36);
    EXPECT_GE(y, 36);
    EXPECT_LE(x + w, 36 + 21 * 9);
    EXPECT_LE(y + 9, 36 + 21 * 9);
  }
  EXPECT_GT(runs, 21);
}

TEST(QrSvgTest, EmptyTextIsASymbolAndTooLongTextIsNone) {
  std::optional<QrMatrix> empty = qr_matrix("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->width, 21);
  EXPECT_TRUE(qr_matrix(std::string(2331, 'x')).has_value());  // the most bytes version 40-M holds
  EXPECT_FALSE(qr_matrix(std::string(2332, 'x')).has_value());
  std::optional<QrMatrix> with_nul = qr_matrix(std::string("a\0b", 3));
  ASSERT_TRUE(with_nul.has_value());
}

}  // namespace
}  // namespace chan
