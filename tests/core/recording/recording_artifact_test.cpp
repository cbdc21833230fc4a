/*
 * Tests that a loaded recording is written as one JSON artifact with a schema version, kind,
 * source and a sorted, normalised "events" array, and that compressed event data is inflated on
 * the way out. Loading goes through load_recording with a byte budget, artifact_of wraps the
 * result, and serialize_recording_artifact or write_recording_artifact writes it. Inflation draws
 * on the recording's budget at every writing, so several tests reset budget.remaining between
 * writings to compare runs. The parallel tests pin writings with helper threads, or with an
 * EventRenderer started ahead, to the output and budget use of a writing done event by event.
 */
#include "core/recording/recording_artifact.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/artifact/artifact.h"
#include "core/recording/event_view.h"
#include "core/recording/loader.h"
#include "support/compress.h"
#include "support/files.h"

namespace corvane::recording {
namespace {

using test_support::bytes_as_characters;
using test_support::gzip;
using test_support::json_string;
using test_support::read_file;
using test_support::TempDir;
using test_support::zstd;

// Default budget of 64 MiB (67108864 bytes), far above anything the small inputs here inflate to.
constexpr std::uint64_t big_budget = 64ull << 20;

// The sha256 passed here only fills the file source's field; nothing checks it against the input.
RecordingArtifact artifact_of(LoadedRecording recording, std::string sha256 = "abc") {
  return RecordingArtifact{artifact::header_of(artifact::ArtifactKind::recording),
                           FileSource{std::move(sha256)}, std::move(recording)};
}

RecordingArtifact load_artifact(std::string_view input, std::uint64_t budget = big_budget) {
  // The budget caps how many bytes the recording may decode to; inputs at or above it use it up
  // during the load.
  Result<LoadedRecording> loaded = load_recording(input, budget);
  EXPECT_TRUE(loaded.ok()) << loaded.error().chain_text();
  return artifact_of(std::move(loaded).value());
}

// The artifact text as the writers produce it, or "error: " and the chain.
std::string serialized(const RecordingArtifact& artifact) {
  // The writer appends into out, so on success out holds the whole artifact text.
  std::string out;
  json::Writer writer(out);
  Status written = serialize_recording_artifact(artifact, writer);
  // A failed serialization returns only the error, not any partial text; serialized_with below
  // keeps both.
  if (!written.ok()) return "error: " + written.error().chain_text();
  EXPECT_TRUE(writer.finish().ok());
  return out;
}

// The "events" array of an artifact text.
std::string events_of(const std::string& artifact_text) {
  // Returns everything from the "events" key to the end, closing brackets included, or an empty
  // string when the key is absent.
  const std::size_t at = artifact_text.find("\"events\":");
  return at == std::string::npos ? std::string() : artifact_text.substr(at);
}

TEST(RecordingArtifact, WritesTheNormalisedForm) {
  const RecordingArtifact artifact = load_artifact(
      "{\"type\":4,\"timestamp\":12,\"data\": {\"href\" : \"h\\/x\", "
      "\"n\":1.50},\"win\":\"w\\u00e9\"}\n"
      "{\"type\":3,\"timestamp\":1.5,\"win\":\"\\u0001\\n\"}\n"
      "{\"type\":5,\"timestamp\":1e21,\"data\":null,\"win\":\"w\\u00e9\"}\n");
  // Events come out ordered by timestamp (1.5, 12, 1e21), timestamps as doubles (12 becomes 12.0,
  // 1e21 becomes 1e+21), uncompressed data as its original text with spacing kept, missing data as
  // null, and window ids decoded with control characters escaped again.
  EXPECT_EQ(serialized(artifact),
            R"({"schema_version":1,"kind":"recording","source":{"provider":"file","sha256":"abc"},)"
            R"("events":[{"type":3,"timestamp":1.5,"data":null,"win":"\u0001\n"},)"
            R"({"type":4,"timestamp":12.0,"data":{"href" : "h\/x", "n":1.50},"win":"wé"},)"
            R"({"type":5,"timestamp":1e+21,"data":null,"win":"wé"}]})");

  // An empty input loads to a recording with no events, written as "events":[].
  Result<LoadedRecording> empty = load_recording("", big_budget);
  ASSERT_TRUE(empty.ok());
  // The posthog provider writes host, project, session_id and blob_keys, in that order.
  RecordingArtifact posthog{artifact::header_of(artifact::ArtifactKind::recording),
                            PosthogSource{"https://eu.posthog.com", 42, "s-1", {"k1", "k2"}},
                            std::move(empty).value()};
  // The source fields follow the header in the order given.
  EXPECT_EQ(serialized(posthog),
            R"({"schema_version":1,"kind":"recording","source":{"provider":"posthog",)"
            R"("host":"https://eu.posthog.com","project":42,"session_id":"s-1",)"
            R"("blob_keys":["k1","k2"]},"events":[]})");
}

TEST(RecordingArtifact, InflatesCompressedFields) {
  const std::string snapshot =
      R"({"node":{"id":1,"type":0,"childNodes":[]}, "initialOffset":{"top":0,"left":0}})";
  const std::string adds =
      R"([{"parentId":1,"nextId":null,"node":{"id":2,"type":3,"textContent":"x"}}])";
  // Turns compressed bytes into a JSON string literal, one character per byte, as the event data
  // field carries them.
  const auto field = [](std::string_view compressed) {
    return json_string(bytes_as_characters(compressed));
  };
  std::string corrupt = gzip(snapshot);
  // Flips one bit of the first byte of the gzip trailer's CRC-32, so the stream inflates but fails
  // its check.
  corrupt[corrupt.size() - 8] ^= 1;
  struct Case {
    const char* name;
    std::string line;
    std::string want;  // the event's "data" as written
  };
  // Only events marked with "cv" are inflated; a snapshot must inflate to JSON, a mutation
  // inflates its compressed members, and a source 8 event inflates adds and removes but not texts.
  const Case cases[] = {
      {"gzip snapshot, surrounding whitespace dropped",
       R"({"type":2,"timestamp":1,"cv":"2024-10","data":)" + field(gzip(" \n" + snapshot + "\n ")) +
           "}",
       snapshot},
      {"zstd snapshot",
       R"({"type":2,"timestamp":1,"cv":"2024-10","data":)" + field(zstd(snapshot)) + "}", snapshot},
      {"corrupt snapshot stays as it was",
       R"({"type":2,"timestamp":1,"cv":"2024-10","data":)" + field(corrupt) + "}", field(corrupt)},
      {"snapshot that is not JSON stays as it was",
       R"({"type":2,"timestamp":1,"cv":"2024-10","data":)" + field(gzip("{\"node\":")) + "}",
       field(gzip("{\"node\":"))},
      {"mutation: compressed members inflated in place, the rest re-encoded",
       R"({"type":3,"timestamp":1,"cv":"2024-10","data":{"source":0,"adds":)" + field(gzip(adds)) +
           R"(,"texts":[],"removes":[ ],"x":1.50,"s":"a\/b"}})",
       R"({"source":0,"adds":)" + adds + R"(,"texts":[],"removes":[],"x":1.5,"s":"a/b"})"},
      {"style sheet rule: adds and removes",
       R"({"type":3,"timestamp":1,"cv":"2024-10","data":{"source":8,"adds":)" + field(zstd("[1]")) +
           R"(,"removes":)" + field(gzip("[2]")) + R"(,"texts":)" + field(gzip("[3]")) + "}}",
       R"({"source":8,"adds":[1],"removes":[2],"texts":)" + field(gzip("[3]")) + "}"},
      {"source 8.0 is not a plain integer",
       R"({"type":3,"timestamp":1,"cv":"2024-10","data":{"source":8.0,"adds":"x"}})",
       R"({"source":8.0,"adds":"x"})"},
      {"mouse interaction: only re-encoded",
       R"({"type":3,"timestamp":1,"cv":"2024-10","data":{"source":2, "x":1.50}})",
       R"({"source":2,"x":1.5})"},
      {"member that does not inflate: the whole event stays as it was",
       R"({"type":3,"timestamp":1,"cv":"2024-10","data":{"source":0, "adds":"not compressed"}})",
       R"({"source":0, "adds":"not compressed"})"},
      {"not marked compressed: left alone",
       R"({"type":2,"timestamp":1,"data":)" + field(gzip(snapshot)) + "}", field(gzip(snapshot))},
  };
  // Each line is one event with no window id and timestamp 1, so only the type and data differ in
  // the expected text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string written = serialized(load_artifact(c.line));
    // A line begins with {"type": which is eight characters, so character 8 is the single-digit
    // event type.
    EXPECT_EQ(events_of(written), "\"events\":[{\"type\":" + c.line.substr(8, 1) +
                                      ",\"timestamp\":1.0,\"data\":" + c.want + ",\"win\":\"\"}]}");
  }
}

TEST(RecordingArtifact, WritesSyntheticScreensAsTheEmptySkeleton) {
  LoadedRecording recording;
  // The span below covers this whole text; the expected output is a fixed skeleton document rather
  // than this text inflated.
  recording.text = R"({"source":0,"adds":[]})";
  recording.window_ids = {"w"};
  RecordedEvent screen;
  screen.data = EventData::synthetic_screen(TextSpan{0, recording.text.size()});
  screen.timestamp = 9;
  screen.event_type = 2;
  // The compressed flag is set, yet the synthetic screen is still written as the skeleton with its
  // window id.
  screen.compressed = true;
  recording.events = {screen};
  recording.next_node_ids = {100};
  const std::string written = serialized(artifact_of(std::move(recording)));
  EXPECT_EQ(
      events_of(written),
      R"("events":[{"type":2,"timestamp":9.0,"data":{"node":{"id":1,"type":0,"childNodes":[)"
      R"({"id":3,"type":2,"tagName":"html","childNodes":[{"id":4,"type":2,"tagName":"head",)"
      R"("childNodes":[]},{"id":5,"type":2,"tagName":"body","childNodes":[)"
      R"({"id":9,"type":2,"tagName":"div","attributes":{"data-corvane-mobile-chrome":"true"},"childNodes":[]},)"
      R"({"id":7,"type":2,"tagName":"div","attributes":{"data-corvane-mobile-chrome":"true"},"childNodes":[]},)"
      R"({"id":11,"type":2,"tagName":"div","attributes":{"data-corvane-mobile-chrome":"true"},"childNodes":[]})"
      R"(]}]}]},"initialOffset":{"top":0,"left":0}},"win":"w"}]})");
}

// The digest returned by the write is the sha256 of the bytes on disk, which are the serialized
// text and a newline.
TEST(RecordingArtifact, PublishesTheBytesItDigests) {
  TempDir dir;
  const RecordingArtifact artifact =
      load_artifact(R"({"type":2,"timestamp":1,"cv":"2024-10","data":)" +
                    json_string(bytes_as_characters(gzip(R"({"node":{}})"))) + "}");
  const std::filesystem::path target = dir.file("recording.json");
  Result<std::string> written = write_recording_artifact(artifact, target.string());
  ASSERT_TRUE(written.ok()) << written.error().chain_text();
  const std::string content = read_file(target);
  EXPECT_EQ(written.value(), artifact::sha256_hex(content));
  EXPECT_EQ(content, serialized(artifact) + "\n");
  // recording_artifact_digest renders again without a file and must give the same digest.
  Result<std::string> digest = recording_artifact_digest(artifact);
  ASSERT_TRUE(digest.ok());
  EXPECT_EQ(digest.value(), written.value());
  // Only the target is left in the directory after the write.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"recording.json"});
}

TEST(RecordingArtifact, ExhaustedBudgetFailsTheWriteAndLeavesNothing) {
  const std::string line = R"({"type":2,"timestamp":1,"cv":"2024-10","data":)" +
                           json_string(bytes_as_characters(gzip(R"({"node":{"id":1}})"))) + "}";
  // The input takes the whole budget; the first inflation needs more.
  const RecordingArtifact artifact = load_artifact(line, line.size());
  // The load takes the whole budget, so the first inflation at writing time fails.
  EXPECT_EQ(artifact.recording.budget.remaining, 0u);
  // The message names the budget total, here the line's own length.
  const std::string too_large =
      "recording decodes to more than " + std::to_string(line.size()) + " bytes";
  EXPECT_EQ(serialized(artifact), "error: " + too_large);

  TempDir dir;
  const std::filesystem::path target = dir.file("recording.json");
  Result<std::string> written = write_recording_artifact(artifact, target.string());
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().chain_text(), too_large);
  // A failed write leaves no file, partial or temporary, behind.
  EXPECT_TRUE(dir.names().empty());
  Result<std::string> digest = recording_artifact_digest(artifact);
  ASSERT_FALSE(digest.ok());
  EXPECT_EQ(digest.error().chain_text(), too_large);

  // Every writing inflates again and draws on what is left.
  const RecordingArtifact roomy = load_artifact(line, line.size() + 17);
  EXPECT_TRUE(recording_artifact_digest(roomy).ok());
  EXPECT_EQ(roomy.recording.budget.remaining, 0u);
  // The same artifact fails the second time because the first digest used up the rest of the
  // budget.
  EXPECT_FALSE(recording_artifact_digest(roomy).ok());
}

TEST(RecordingArtifact, ReadsBackToTheSameEvents) {
  std::vector<std::string> inputs;
  for (const char* name : {"rrweb-player-demo.json", "posthog-web-snapshot-lines.jsonl",
                           "posthog-ios-events.jsonl", "posthog-mobile-incremental.json"}) {
    inputs.push_back(read_file(std::filesystem::path(CORVANE_FIXTURES) / "realdata" / name));
  }
  // Two events out of timestamp order, one compressed, with different window ids, to check
  // ordering and inflation survive a round trip.
  inputs.push_back(
      R"({"type":3,"timestamp":5,"cv":"2024-10","windowId":"b","data":{"source":0,"adds":)" +
      json_string(bytes_as_characters(gzip("[{\"parentId\":1}]"))) + "}}\n" +
      R"({"type":2,"timestamp":4,"windowId":"a","data":{"node":{"id":1}}})");
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    const RecordingArtifact first = load_artifact(inputs[i]);
    const std::string written = serialized(first);
    // The written artifact is read again as input; the newline ends its single line.
    const RecordingArtifact second = load_artifact(written + "\n");
    const LoadedRecording& a = first.recording;
    const LoadedRecording& b = second.recording;
    ASSERT_EQ(a.events.size(), b.events.size());
    for (std::size_t e = 0; e < a.events.size(); ++e) {
      const EventView va = event_view(a, e, a.events[e]);
      const EventView vb = event_view(b, e, b.events[e]);
      EXPECT_EQ(va.event_type, vb.event_type);
      EXPECT_EQ(va.timestamp, vb.timestamp);
      EXPECT_EQ(va.window_id, vb.window_id);
      // The artifact holds inflated data, so nothing read back from it is marked compressed.
      EXPECT_FALSE(vb.compressed);
      // Compressed data in the first reading is still its compressed text, so only uncompressed
      // data can be compared.
      if (!va.compressed) {
        EXPECT_EQ(va.data, vb.data);
      }
    }
    // Decoding the artifact again writes the same events, byte for byte.
    EXPECT_EQ(events_of(serialized(second)), events_of(written));
  }
}

// Many compressed events of every kind: good and corrupt snapshots, mutation
// and style-sheet fields that inflate to JSON or not, inflation bombs, cut
// streams that fail only after producing much, and plain events between.
std::string mixed_recording(int events) {
  const auto field = [](std::string_view compressed) {
    return json_string(bytes_as_characters(compressed));
  };
  // A fixed seed keeps the mix of event kinds the same on every run.
  std::mt19937 random(5);
  std::string lines;
  for (int i = 0; i < events; ++i) {
    const std::string n = std::to_string(i);
    const std::string head = R"({"timestamp":)" + n + R"(,"windowId":"w)" + std::to_string(i % 3) +
                             R"(","cv":"2024-10",)";
    const std::string adds = R"([{"parentId":)" + n + R"(,"nextId":null,"node":{"id":)" + n +
                             R"(,"type":3,"textContent":"t\u00e9xt \"q\" )" + n +
                             R"(","x":1.50}}])";
    std::string line;
    // Bombs and cut streams are few: each costs real inflation work.
    int kind = static_cast<int>(random() % 12);
    // Kinds 7 and 8 are kept only one time in eight and otherwise become kind 3, so each appears
    // in about one event in ninety-six.
    if ((kind == 7 || kind == 8) && random() % 8 != 0) kind = 3;
    switch (kind) {
      case 0:
        line = head + R"("type":2,"data":)" +
               field(gzip(" {\"node\":{\"id\":" + n + ",\"type\":0,\"childNodes\":[]}} \n")) + "}";
        break;
      case 1:
        line = head + R"("type":2,"data":)" + field(zstd("{\"node\":{\"id\":" + n + "}}")) + "}";
        break;
      case 2: {
        std::string corrupt = gzip("{\"node\":{\"id\":" + n + "}}");
        corrupt[corrupt.size() - 6] ^= 0x55;
        line = head + R"("type":2,"data":)" + field(corrupt) + "}";
        break;
      }
      case 3:
        line = head + R"("type":3,"data":{"source":0,"texts":[],"adds":)" + field(gzip(adds)) +
               R"(,"removes":)" + field(zstd("[{\"parentId\":1,\"id\":" + n + "}]")) +
               R"(,"attributes":)" + field(gzip("[]  ")) + R"(,"isAttachIframe":true})" + "}";
        break;
      case 4:  // the second field is not JSON: the event stays as it was
        line = head + R"("type":3,"data":{"source":0,"adds":)" + field(gzip(adds)) +
               R"(,"texts":)" + field(gzip("[{")) + "}}";
        break;
      case 5:
        line = head + R"("type":3,"data":{"source":8,"adds":)" +
               field(zstd("[{\"rule\":\"a{}\"}]")) + R"(,"removes":)" + field(gzip("[1]")) +
               R"(,"texts":)" + field(gzip("[2]")) + "}}";
        break;
      case 6:  // a repeated key: read the generic way
        line =
            head + R"("type":3,"data":{"source":0,"adds":"x","adds":)" + field(gzip(adds)) + "}}";
        break;
      case 7:  // an inflation bomb
        line = head + R"("type":3,"data":{"source":0,"adds":)" +
               field(gzip("[" + std::string(100000 + random() % 1000, ' ') + "1]")) + "}}";
        break;
      case 8: {  // a cut stream: fails after producing most of its content
        std::string cut = gzip("[\"" + std::string(30000, 'y') + n + "\"]");
        // Dropping the last 12 bytes removes the 8-byte gzip trailer and the end of the deflate
        // data, so inflation fails only near the end.
        cut.resize(cut.size() - 12);
        line = head + R"("type":3,"data":{"source":0,"adds":)" + field(cut) + "}}";
        break;
      }
      case 9:
        line = head + R"("type":3,"data":{"source":2, "x":1.50,"y":-0,"s":"a\/b"}})";
        break;
      case 10:
        // No head here: this event carries neither a window id nor the "cv" mark.
        line = R"({"type":3,"timestamp":)" + n + R"(,"data":{"source":1,"positions":[{"x":1}]}})";
        break;
      default:
        line = head + R"("type":4,"data":{"href":"h\/x","width":1.50}})";
        break;
    }
    lines += line + "\n";
  }
  return lines;
}

// The artifact text written with `threads` helper threads, or "error: "
// and the chain after the text written before the failure.
std::string serialized_with(const RecordingArtifact& artifact, std::size_t threads) {
  std::string out;
  json::Writer writer(out);
  Status written = serialize_recording_artifact(artifact, writer, threads);
  // Unlike serialized, the text written before the failure is kept in front of the error.
  if (!written.ok()) return out + "error: " + written.error().chain_text();
  return out;
}

// The artifact text written with a renderer made beforehand, and "\n".
std::string written_text(const RecordingArtifact& artifact, EventRenderer& renderer) {
  std::string out;
  json::Writer writer(out);
  Status written = serialize_recording_artifact(artifact, writer, renderer);
  if (!written.ok()) return out + "error: " + written.error().chain_text();
  // The newline matches what the file writers add, so the result compares with file content.
  return out + "\n";
}

TEST(RecordingArtifact, RendersInParallelAsInTurn) {
  const std::string input = mixed_recording(4000);
  // A 4 GiB budget lets every event of the mixed recording render.
  RecordingArtifact artifact = load_artifact(input, std::uint64_t{1} << 32);
  const std::uint64_t plenty = artifact.recording.budget.remaining;

  // Event by event, in turn: the data written and where the budget runs out.
  const auto in_turn = [&](std::uint64_t remaining) {
    // Each run starts from the given budget and leaves budget.remaining at what it did not use.
    artifact.recording.budget.remaining = remaining;
    std::vector<std::string> data;
    for (std::size_t i = 0; i < artifact.recording.events.size(); ++i) {
      const EventView view = event_view(artifact.recording, i, artifact.recording.events[i]);
      Result<std::string> rendered = decoded_event_data(artifact.recording, view);
      // Stops at the first event that fails, as a writing stops there.
      if (!rendered.ok()) break;
      data.push_back(std::move(rendered.value()));
    }
    return data;
  };
  const std::vector<std::string> all = in_turn(plenty);
  ASSERT_EQ(all.size(), artifact.recording.events.size());
  // Bytes that rendering every event consumes, used to pick budgets that run out at different
  // events.
  const std::uint64_t needed = plenty - artifact.recording.budget.remaining;

  // Budgets that run out at different events, and one that never does.
  for (std::uint64_t remaining : {needed / 7, needed / 3, needed / 2 + 1, needed - 1, needed}) {
    SCOPED_TRACE(remaining);
    const std::vector<std::string> want = in_turn(remaining);
    // What the in-turn run left, which a full parallel writing must leave as well.
    const std::uint64_t left = artifact.recording.budget.remaining;
    std::string first;
    for (std::size_t threads : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE(threads);
      // Reset before each writing, since every writing draws on the budget again.
      artifact.recording.budget.remaining = remaining;
      const std::string written = serialized_with(artifact, threads);
      // Every event written carries the data rendered in turn.
      std::size_t count = 0;
      // The first match is the first event's data key; later ones are found by the comma that
      // precedes each event's data key.
      for (std::size_t at = written.find("\"data\":"); at != std::string::npos;
           at = written.find(",\"data\":", at + 1)) {
        // Once every in-turn result is matched, anything further is after the failure point and is
        // not checked.
        if (count == want.size()) break;
        // Moves past the colon to the first character of the data value.
        const std::size_t begin = written.find(':', at + 1) + 1;
        ASSERT_EQ(written.compare(begin, want[count].size(), want[count]), 0) << count;
        ++count;
      }
      EXPECT_EQ(count, want.size());
      const std::size_t error_at = written.rfind("error: ");
      if (want.size() < all.size()) {
        ASSERT_NE(error_at, std::string::npos);
        // The error reports budget.total, which the tests never change, not the remaining value
        // they reset.
        EXPECT_EQ(written.substr(error_at), "error: recording decodes to more than " +
                                                std::to_string(artifact.recording.budget.total) +
                                                " bytes");
      } else {
        EXPECT_EQ(error_at, std::string::npos);
        EXPECT_EQ(artifact.recording.budget.remaining, left);
      }
      // Thread count zero writes in turn; its full text, partial output and error included, is
      // what the helper-thread writings must match.
      if (threads == 0) {
        first = written;
      } else {
        EXPECT_TRUE(written == first);
      }
    }
  }
}

TEST(RecordingArtifact, ParallelWriteReachesTheFileWithItsDigest) {
  TempDir dir;
  const RecordingArtifact artifact = load_artifact(mixed_recording(2000), std::uint64_t{1} << 32);
  // The in-turn text with the newline the file gets.
  const std::string want = serialized_with(artifact, 0) + "\n";
  const std::filesystem::path target = dir.file("recording.json");
  // write_recording_artifact picks its own threading; its file must still match the in-turn text
  // byte for byte.
  Result<std::string> written = write_recording_artifact(artifact, target.string());
  ASSERT_TRUE(written.ok()) << written.error().chain_text();
  const std::string content = read_file(target);
  EXPECT_TRUE(content == want);
  EXPECT_EQ(written.value(), artifact::sha256_hex(content));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"recording.json"});
}

TEST(RecordingArtifact, RenderingStartedAheadWritesTheSame) {
  TempDir dir;
  RecordingArtifact artifact = load_artifact(mixed_recording(2000), std::uint64_t{1} << 32);
  // Kept so the budget can be put back before each later writing.
  const std::uint64_t remaining = artifact.recording.budget.remaining;
  const std::string want = serialized_with(artifact, 0) + "\n";
  const std::uint64_t left = artifact.recording.budget.remaining;

  // Helpers render while the caller waits, then the artifact is written
  // without its digest; the budget is drawn on exactly as in turn.
  artifact.recording.budget.remaining = remaining;
  {
    // The renderer with five helpers starts on this recording at construction; the sleep lets it
    // render ahead before the write asks for results.
    EventRenderer renderer(artifact.recording, std::size_t{5});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::filesystem::path target = dir.file("ahead.json");
    // Writes the file without computing a digest, using what the renderer has rendered.
    Status written = write_recording_artifact_only(artifact, target.string(), renderer);
    ASSERT_TRUE(written.ok()) << written.error().chain_text();
    EXPECT_TRUE(read_file(target) == want);
    // Rendering ahead consumes exactly what the in-turn writing did.
    EXPECT_EQ(artifact.recording.budget.remaining, left);

    // A renderer serves one writing; used again, the writer renders anew.
    artifact.recording.budget.remaining = remaining;
    // Written to a string, so no second file appears in the directory.
    EXPECT_TRUE(written_text(artifact, renderer) == want);
  }

  // A renderer made for another recording is not used.
  const RecordingArtifact other = load_artifact(mixed_recording(300), std::uint64_t{1} << 32);
  // Made for a different recording, so the writing below renders by itself and still matches.
  EventRenderer elsewhere(other.recording);
  artifact.recording.budget.remaining = remaining;
  EXPECT_TRUE(written_text(artifact, elsewhere) == want);
  // Only the file from the write above is in the directory.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"ahead.json"});
}

}  // namespace
}  // namespace corvane::recording
