#include "core/recording/decompress.h"

#include <sys/resource.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/compress.h"
#include "support/heap_meter.h"

namespace corvane::recording {
namespace {

using test_support::bytes_as_characters;
using test_support::gzip;
using test_support::gzip_bomb;
using test_support::zstd;
using test_support::zstd_bomb;

std::string inflate_text(std::string_view input, std::uint64_t budget_bytes = 1 << 20) {
  ByteBudget budget = ByteBudget::of(budget_bytes);
  Result<std::string> out = decompress_input(budget, input);
  if (!out.ok()) return "error: " + out.error().chain_text();
  return out.value();
}

TEST(DecompressInput, InflatesEveryMemberAndFrame) {
  EXPECT_EQ(inflate_text(gzip("hello")), "hello");
  EXPECT_EQ(inflate_text(gzip("hello, ") + gzip("world")), "hello, world");
  EXPECT_EQ(inflate_text(zstd("hello")), "hello");
  EXPECT_EQ(inflate_text(zstd("hello, ") + zstd("world")), "hello, world");
  // Bigger than one input slice of either decompressor.
  std::string big;
  for (int i = 0; big.size() < 600000; ++i) big += std::to_string(i * 7919) + ",";
  EXPECT_TRUE(inflate_text(gzip(big) + gzip(big), 4 << 20) == big + big);
  EXPECT_TRUE(inflate_text(zstd(big) + zstd(big), 4 << 20) == big + big);
}

TEST(DecompressInput, ReportsCorruptContentWithTheDecompressorsCause) {
  std::string bad_crc = gzip("some content of a recording");
  bad_crc[bad_crc.size() - 8] ^= 0x01;  // first byte of the CRC-32
  std::string bad_length = gzip("some content of a recording");
  bad_length[bad_length.size() - 1] ^= 0x01;
  const std::string frame = zstd(std::string(1000, 'x') + "tail");
  const std::string member = gzip("content");
  struct Case {
    const char* name;
    std::string input;
    const char* want;
  };
  const Case cases[] = {
      {"changed CRC", bad_crc,
       "error: corrupt compressed content: corrupt gzip stream does not have a matching checksum"},
      {"changed length", bad_length,
       "error: corrupt compressed content: corrupt gzip stream does not have a matching checksum"},
      {"gzip cut short", member.substr(0, member.size() - 3),
       "error: corrupt compressed content: incomplete deflate stream"},
      {"gzip magic alone", "\x1f\x8b",
       "error: corrupt compressed content: incomplete deflate stream"},
      {"bad deflate data",
       std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xff\xff\xff\xff", 14),
       "error: corrupt compressed content: corrupt deflate stream"},
      {"garbage after a member", member + "garbage!!!",
       "error: corrupt compressed content: invalid gzip header"},
      {"zstd cut short", frame.substr(0, frame.size() / 2),
       "error: corrupt compressed content: incomplete frame"},
      {"zstd magic alone", "\x28\xb5\x2f\xfd",
       "error: corrupt compressed content: incomplete frame"},
      {"garbage after a frame", frame + "garbage!!!",
       "error: corrupt compressed content: Unknown frame descriptor"},
      {"neither format", "{\"a\":1}", "error: compressed content is neither gzip nor zstd"},
      {"one byte", "\x1f", "error: compressed content is neither gzip nor zstd"},
      {"empty", "", "error: compressed content is neither gzip nor zstd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(inflate_text(c.input), c.want);
  }
}

TEST(DecompressInput, ChargesTheOutputToTheBudget) {
  for (const std::string& ten : {gzip("0123456789"), zstd("0123456789")}) {
    ByteBudget budget{10, 100};
    Result<std::string> exact = decompress_input(budget, ten);
    ASSERT_TRUE(exact.ok());
    EXPECT_EQ(budget.remaining, 0u);

    budget = ByteBudget{9, 100};
    Result<std::string> over = decompress_input(budget, ten);
    ASSERT_FALSE(over.ok());
    // The message names the configured total, not what was found.
    EXPECT_EQ(over.error().chain_text(), "recording decodes to more than 100 bytes");
    const auto* cause = std::get_if<InputError>(&over.error().cause());
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->kind, InputError::Kind::too_large);
    EXPECT_EQ(budget.remaining, 9u);
  }
  ByteBudget budget{5, 5};
  Result<std::string> empty = decompress_input(budget, gzip(""));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), "");
  EXPECT_EQ(budget.remaining, 5u);
}

// Peak resident memory of this process, in bytes.
std::uint64_t peak_rss() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

TEST(DecompressInput, RefusesInflationBombsEarlyWithBoundedMemory) {
  const std::string gzip_input = gzip_bomb(9537);   // about 10 MB, 10 GB inflated
  const std::string zstd_input = zstd_bomb(76294);  // about 300 KB, 10 GB inflated
  EXPECT_GT(gzip_input.size(), 5u << 20);
  const std::uint64_t before = peak_rss();
  for (const std::string* input : {&gzip_input, &zstd_input}) {
    ByteBudget budget = ByteBudget::of(1 << 20);
    Result<std::string> out = decompress_input(budget, *input);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().chain_text(), "recording decodes to more than 1048576 bytes");
  }
  // Refused after about the budget; inflating on would have taken gigabytes.
  EXPECT_LT(peak_rss() - before, std::uint64_t{256} << 20);

  // The bombs are real: with room they inflate on past the first limit.
  ByteBudget budget = ByteBudget::of(64 << 20);
  Result<std::string> part = decompress_input(budget, gzip_bomb(3));
  ASSERT_TRUE(part.ok()) << part.error().chain_text();
  EXPECT_EQ(part.value(), std::string(3 << 20, '\0'));
  Result<std::string> frames = decompress_input(budget, zstd_bomb(3));
  ASSERT_TRUE(frames.ok()) << frames.error().chain_text();
  EXPECT_EQ(frames.value(), std::string(3 * 128 * 1024, '\0'));
}

TEST(DecompressInput, BombsHoldAtMostTheRemainingBudgetPlusOneByte) {
  // The output buffer grows to the budget's limit and no further, and no
  // growth step holds two buffers of more than that between them. The
  // budgets land on and off the buffer's doublings.
  const std::string gzip_input = gzip_bomb(12);
  const std::string zstd_input = zstd_bomb(96);
  for (std::uint64_t budget : {std::uint64_t{4} << 20, (std::uint64_t{3} << 20) + 5}) {
    for (const std::string* input : {&gzip_input, &zstd_input}) {
      SCOPED_TRACE(std::to_string(budget) + (input == &gzip_input ? " gzip" : " zstd"));
      test::HeapMeter meter;
      ByteBudget charged = ByteBudget::of(budget);
      Result<std::string> out = decompress_input(charged, *input);
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error().chain_text(),
                "recording decodes to more than " + std::to_string(budget) + " bytes");
      EXPECT_LE(meter.largest_block(), budget + 2);  // + the string's closing NUL
      EXPECT_LE(meter.peak_bytes(), budget + budget / 2 + (1 << 20));
    }
  }
}

TEST(DecodeCompressedField, TakesEachCharacterAsOneByte) {
  const std::string content =
      R"([{"parentId":1,"nextId":null,"node":{"type":3,"textContent":"é"}}])";
  const std::string compressed = gzip(content);
  ByteBudget budget = ByteBudget::of(1 << 20);
  Result<std::string> plain = decode_compressed_field(budget, bytes_as_characters(compressed));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value(), content);
  EXPECT_EQ(budget.remaining, (1u << 20) - content.size());

  // Only the low 8 bits of a code unit count: U+011F U+018B are 1F 8B.
  std::string shifted = "\xc4\x9f\xc6\x8b" + bytes_as_characters(compressed.substr(2));
  Result<std::string> same = decode_compressed_field(budget, shifted);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same.value(), content);

  Result<std::string> zstd_field =
      decode_compressed_field(budget, bytes_as_characters(zstd(content)));
  ASSERT_TRUE(zstd_field.ok());
  EXPECT_EQ(zstd_field.value(), content);

  Result<std::string> empty = decode_compressed_field(budget, "");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().chain_text(), "compressed content is neither gzip nor zstd");

  // The inflated text gets its lone surrogate escapes repaired.
  Result<std::string> repaired =
      decode_compressed_field(budget, bytes_as_characters(gzip(R"(["\udc00"])")));
  ASSERT_TRUE(repaired.ok());
  EXPECT_EQ(repaired.value(), R"(["\ufffd"])");
}

TEST(RepairLoneSurrogates, ReplacesOnlyUnpairedEscapes) {
  struct Case {
    const char* input;
    const char* want;
  };
  const Case cases[] = {
      {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
      {R"("\ud83d")", R"("\ufffd")"},
      {R"("\ude00")", R"("\ufffd")"},
      {R"("\ud83d\ud83d\ude00")", R"("\ufffd\ud83d\ude00")"},
      {R"("\\ud800")", R"("\\ud800")"},
      {R"("\\\ud800")", R"("\\\ufffd")"},
      {R"("\uD83D\uDE00 \uDBFFx")", R"("\uD83D\uDE00 \ufffdx")"},
      {R"(\ud83)", R"(\ud83)"},
      {R"(\ud83d\ude0)", R"(\ufffd\ude0)"},
      {R"(\u0041\n\ud800\ud800)", R"(\u0041\n\ufffd\ufffd)"},
      {"\\", "\\"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::string text = c.input;
    repair_lone_surrogates(text);
    EXPECT_EQ(text, c.want);
  }
}

// The bytes of a field read straight from its JSON string token are those
// of the unescaped text; anything but one well-formed string is left to the
// JSON reader.
TEST(CompressedFieldBytes, TokenGivesTheBytesOfItsText) {
  struct Case {
    std::string token;
    std::optional<std::string> want;  // nullopt: not taken
  };
  const Case cases[] = {
      {R"("")", std::string()},
      {R"("ab\"\\\/\b\f\n\r\t")", std::string("ab\"\\/\b\f\n\r\t")},
      {R"("\u0000\u001f\u00ff\u011f\uABCD")", std::string("\x00\x1f\xff\x1f\xcd", 5)},
      {"\"\xc2\x8b\xc3\xbf\xc4\x9f\xe2\x82\xac\"", std::string("\x8b\xff\x1f\xac")},
      // A character above U+FFFF stands for its two surrogate units.
      {"\"\xf0\x9f\x98\x80\"", std::string("\x3d\x00", 2)},
      {R"("\ud83d\ude00")", std::string("\x3d\x00", 2)},
      {R"("\ud83d")", std::nullopt},  // a lone surrogate does not read
      {R"("\ude00")", std::nullopt},
      {R"("\x")", std::nullopt},
      {R"("\u12")", std::nullopt},
      {"\"a\tb\"", std::nullopt},  // a raw control character
      {R"("abc)", std::nullopt},
      {R"("a"b")", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    std::string bytes = "old";
    const bool taken = compressed_field_bytes_of_token(c.token, bytes);
    EXPECT_EQ(taken ? std::optional<std::string>(bytes) : std::nullopt, c.want);
  }
  EXPECT_EQ(compressed_field_bytes("a\xc2\x8b\xf0\x9f\x98\x80"
                                   "b"),
            std::string("a\x8b\x3d\x00"
                        "b",
                        5));

  // Long fields of every byte value, as PostHog writes them, come back whole
  // wherever their escapes and two-byte characters fall.
  std::mt19937 random(3);
  for (int round = 0; round < 300; ++round) {
    std::string field(static_cast<std::size_t>(random() % 700), '\0');
    for (char& byte : field) {
      // Runs without escapes as well as dense ones.
      byte = static_cast<char>(round % 3 == 0 ? 0x20 + random() % 0xE0 : random() % 256);
    }
    const std::string token = test_support::json_string(bytes_as_characters(field));
    SCOPED_TRACE(token);
    std::string bytes;
    ASSERT_TRUE(compressed_field_bytes_of_token(token, bytes));
    ASSERT_EQ(bytes, field);
    // A string that ends before the token does, or not at all, is not taken.
    EXPECT_FALSE(compressed_field_bytes_of_token(token + token, bytes));
    EXPECT_FALSE(compressed_field_bytes_of_token(token.substr(0, token.size() - 1), bytes));
  }
}

// What an inflation produced is known also when it fails: a stream that
// fails only after producing more than a smaller budget holds would have
// failed with TooLarge under that budget.
TEST(DecompressInput, TellsWhatItProducedBeforeFailing) {
  std::string content;
  for (int i = 0; content.size() < 300000; ++i) content += std::to_string(i * 7919 % 100003) + ",";
  for (const std::string& compressed : {gzip(content), zstd(content)}) {
    ByteBudget budget = ByteBudget::of(1 << 20);
    std::uint64_t produced = 0;
    Result<std::string> whole = decompress_input(budget, compressed, produced, std::string());
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(produced, content.size());

    const std::string cut = compressed.substr(0, compressed.size() / 2);
    budget = ByteBudget::of(1 << 20);
    Result<std::string> failed = decompress_input(budget, cut, produced, std::string(70000, 'z'));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(budget.remaining, 1u << 20);
    EXPECT_GT(produced, 0u);
    EXPECT_LE(produced, content.size());
    ByteBudget smaller = ByteBudget::of(produced - 1);
    std::uint64_t ignored = 0;
    Result<std::string> too_large = decompress_input(smaller, cut, ignored, std::string());
    ASSERT_FALSE(too_large.ok());
    EXPECT_EQ(too_large.error().chain_text(),
              "recording decodes to more than " + std::to_string(produced - 1) + " bytes");
    ByteBudget enough = ByteBudget::of(produced);
    Result<std::string> corrupt = decompress_input(enough, cut, ignored, std::string());
    ASSERT_FALSE(corrupt.ok());
    EXPECT_NE(corrupt.error().chain_text().find("corrupt compressed content"), std::string::npos);
  }
}

}  // namespace
}  // namespace corvane::recording
