// The tool for many files and for scripts: batches into a folder on several
// threads, their JSON lines, what happens to outputs that exist, loudness
// figures, dither and the text fields carried from input to output.
#include <sys/stat.h>

#include "cli/render/processor.h"
#include "tests/cli/cli_fixture.h"

namespace {

class BatchTest : public CliTest {
 protected:
  // Mixed inputs: 16-bit WAV, FLAC, a mono file in a subfolder, a file that
  // fails (three channels), and a text file that is not taken.
  void writeMixedFolder() {
    std::system(("mkdir -p '" + path("in/sub") + "'").c_str());
    writeFile("in/a.wav", stereoSignal(30000), 2, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    writeFile("in/b.flac", stereoSignal(20000, 0.5f), 2, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    std::vector<float> mono(25000);
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = 0.7f * std::sin(0.02f * static_cast<float>(i));
    writeFile("in/sub/c.wav", mono, 1);
    writeFile("in/d-three.wav", std::vector<float>(3000, 0.1f), 3);
    std::ofstream(path("in/notes.txt")) << "not audio";
  }
  static int lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }
};

TEST_F(BatchTest, TwoJobsEqualOneByOneRendersAndEachFileGetsAJsonLine) {
  writeMixedFolder();
  const std::string settings = " --threshold -24 --ratio 4:1 --attack 2 --release 100";
  const Result batch = run("render " + path("in") + " -r -o " + path("out") + " --jobs 2 --json" + settings);
  EXPECT_EQ(batch.exitCode, 1) << "one file failed: " << batch.err;
  EXPECT_NE(batch.err.find("sorvex: " + path("in/d-three.wav") + " has 3 channels"), std::string::npos) << batch.err;

  // One object a line, in the inputs' order, the failure among them.
  ASSERT_EQ(lines(batch.out), 4) << batch.out;
  std::istringstream objects(batch.out);
  std::string line;
  const char* order[] = {"in/a.wav", "in/b.flac", "in/d-three.wav", "in/sub/c.wav"};
  for (const char* name : order) {
    std::getline(objects, line);
    EXPECT_NE(line.find("\"input\":\"" + path(name) + "\""), std::string::npos) << line;
    const bool fails = std::string(name).find("three") != std::string::npos;
    EXPECT_NE(line.find(fails ? "\"status\":\"failed\"" : "\"status\":\"rendered\""), std::string::npos) << line;
    if (fails) continue;
    for (const char* field : {"\"settings\":[{\"name\":\"Threshold\",\"display\":\"-24.0 dB\"", "\"before\":{\"peak_dbfs\":",
                              "\"integrated_lufs\":", "\"loudness_range_lu\":", "\"true_peak_dbtp\":", "\"after\":{",
                              "\"largest_gain_reduction_db\":-", "\"clipped_samples\":0", "\"duration_s\":",
                              "\"wall_time_s\":"})
      EXPECT_NE(line.find(field), std::string::npos) << field << " in " << line;
  }

  // Every output holds what a render of its input alone writes: the same
  // format and the same samples. (Not the same bytes: a float WAV's PEAK
  // chunk carries the time it was written.)
  for (const char* name : {"a.wav", "b.flac", "sub/c.wav"}) {
    std::system(("mkdir -p '" + path("one/sub") + "'").c_str());
    ASSERT_EQ(run("render " + path(std::string("in/") + name) + " " + path(std::string("one/") + name) + settings).exitCode, 0);
    SF_INFO batchInfo{}, aloneInfo{};
    const auto batchSamples = readFile(std::string("out/") + name, &batchInfo);
    const auto aloneSamples = readFile(std::string("one/") + name, &aloneInfo);
    EXPECT_FALSE(batchSamples.empty()) << name;
    EXPECT_EQ(batchInfo.format, aloneInfo.format) << name;
    EXPECT_EQ(batchInfo.channels, aloneInfo.channels) << name;
    EXPECT_EQ(batchInfo.samplerate, aloneInfo.samplerate) << name;
    EXPECT_TRUE(batchSamples == aloneSamples) << name << " differs from its render alone";
  }
  EXPECT_FALSE(std::ifstream(path("out/notes.txt")).good());
  EXPECT_FALSE(std::ifstream(path("out/d-three.wav")).good()) << "nothing written for the failed file";
}

TEST_F(BatchTest, ExistingOutputsAreRefusedSkippedOrReplacedAndNamesFollowThePattern) {
  writeFile("a.wav", stereoSignal(5000), 2);
  writeFile("b.wav", stereoSignal(5000), 2);
  const std::string inputs = path("a.wav") + " " + path("b.wav") + " -o " + path("out");
  ASSERT_EQ(run("render " + inputs + " --suffix -soft --format flac -q").exitCode, 0);
  EXPECT_TRUE(std::ifstream(path("out/a-soft.flac")).good());
  EXPECT_TRUE(std::ifstream(path("out/b-soft.flac")).good());

  ASSERT_EQ(run("render " + path("a.wav") + " -o " + path("out") + " -q").exitCode, 0);
  struct stat before;
  stat(path("out/a.wav").c_str(), &before);
  const Result refused = run("render " + inputs);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("out/a.wav exist; --overwrite replaces them, --skip-existing leaves them"), std::string::npos)
      << refused.err;
  EXPECT_FALSE(std::ifstream(path("out/b.wav")).good()) << "a refused batch writes nothing";

  const Result skipped = run("render " + inputs + " --skip-existing --json");
  EXPECT_EQ(skipped.exitCode, 0) << skipped.err;
  EXPECT_NE(skipped.out.find("\"output\":\"" + path("out/a.wav") + "\",\"status\":\"skipped\""), std::string::npos)
      << skipped.out;
  EXPECT_TRUE(std::ifstream(path("out/b.wav")).good());
  struct stat after;
  stat(path("out/a.wav").c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino) << "a skipped output is left as it is";

  EXPECT_EQ(run("render " + inputs + " --overwrite -q").exitCode, 0);
  stat(path("out/a.wav").c_str(), &after);
  EXPECT_NE(before.st_ino, after.st_ino) << "replaced";

  // Two inputs that would write one output are refused before any work.
  std::system(("mkdir -p '" + path("x") + "' && cp '" + path("a.wav") + "' '" + path("x/a.wav") + "'").c_str());
  const Result clash = run("render " + path("a.wav") + " " + path("x") + " -o " + path("clash"));
  EXPECT_EQ(clash.exitCode, 2);
  EXPECT_NE(clash.err.find("would both be written to"), std::string::npos) << clash.err;
  // Names that leave the output folder, or meet through it, likewise.
  const std::pair<std::string, std::string> names[] = {{"'{name}/../same.{ext}'", "without '..'"},
                                                       {"'../{name}.{ext}'", "without '..'"},
                                                       {"/tmp/{name}.{ext}", "not an absolute path"},
                                                       {"'./same.{ext}'", "would both be written to"}};
  for (const auto& [pattern, why] : names) {
    const Result escaped = run("render " + path("a.wav") + " " + path("b.wav") + " -o " + path("o7") + " --name " + pattern);
    EXPECT_EQ(escaped.exitCode, 2) << pattern;
    EXPECT_NE(escaped.err.find(why), std::string::npos) << pattern << ": " << escaped.err;
  }
  EXPECT_FALSE(std::ifstream(path("o7")).good()) << "nothing made, not even a folder";
}

// EBU R 128's reference: a 1 kHz sine at -20 dBFS peak in both channels of a
// stereo file reads -20.0 LUFS, and its true peak -20 dBTP.
TEST_F(BatchTest, AnalyzeReadsTheStandardsReferenceLoudness) {
  std::vector<float> sine(2 * 48000 * 5);
  const double amplitude = std::pow(10.0, -20.0 / 20.0);
  for (size_t i = 0; i < sine.size() / 2; ++i)
    sine[2 * i] = sine[2 * i + 1] = static_cast<float>(amplitude * std::sin(2 * M_PI * 1000.0 * i / 48000.0));
  writeFile("sine.wav", sine, 2, 48000);
  const Result json = run("analyze " + path("sine.wav") + " --json");
  ASSERT_EQ(json.exitCode, 0) << json.err;
  auto field = [&](const std::string& name) {
    const auto at = json.out.find("\"" + name + "\":");
    return at == std::string::npos ? NAN : std::atof(json.out.c_str() + at + name.size() + 3);
  };
  EXPECT_NEAR(field("integrated_lufs"), -20.0, 0.1) << json.out;
  EXPECT_NEAR(field("true_peak_dbtp"), -20.0, 0.1) << json.out;
  EXPECT_NEAR(field("peak_dbfs"), -20.0, 0.01) << json.out;
  EXPECT_NEAR(field("rms_dbfs"), -23.01, 0.01) << json.out;
  EXPECT_NEAR(field("duration_s"), 5.0, 1e-9) << json.out;

  const Result text = run("analyze " + path("sine.wav") + " " + path("missing.wav"));
  EXPECT_EQ(text.exitCode, 1) << "a file that cannot be read";
  EXPECT_NE(text.out.find("loudness         -20.0 LUFS integrated"), std::string::npos) << text.out;
  EXPECT_NE(text.err.find("missing.wav"), std::string::npos);

  // A folder: the audio files in it (-r: below it too), each its own line.
  std::system(("mkdir -p '" + path("set/sub") + "' && cp '" + path("sine.wav") + "' '" + path("set/a.wav") + "' && cp '" +
               path("sine.wav") + "' '" + path("set/sub/b.wav") + "'")
                  .c_str());
  for (const auto& [options, lines] : {std::pair<std::string, int>{"", 1}, {" -r", 2}}) {
    const Result folder = run("analyze " + path("set") + options + " --json");
    EXPECT_EQ(folder.exitCode, 0) << folder.err;
    EXPECT_EQ(std::count(folder.out.begin(), folder.out.end(), '\n'), lines) << options << ": " << folder.out;
  }
}

TEST_F(BatchTest, DitherForSixteenBitsAndTextFieldsGoAlong) {
  // Silence, with a title and an artist.
  SF_INFO info{};
  info.channels = 2;
  info.samplerate = 44100;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path("quiet.wav").c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  sf_set_string(file, SF_STR_TITLE, "Evening");
  sf_set_string(file, SF_STR_ARTIST, "The Testers");
  const std::vector<float> silence(2 * 4000, 0.0f);
  sf_writef_float(file, silence.data(), 4000);
  sf_close(file);

  auto nonZero = [](const std::vector<float>& samples) {
    return std::count_if(samples.begin(), samples.end(), [](float s) { return s != 0.0f; });
  };
  auto largest = [](const std::vector<float>& samples) {
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    return peak;
  };
  const std::string in = path("quiet.wav");
  ASSERT_EQ(run("render " + in + " " + path("dithered.wav") + " -q").exitCode, 0);
  ASSERT_EQ(run("render " + in + " " + path("again.wav") + " -q").exitCode, 0);
  ASSERT_EQ(run("render " + in + " " + path("exact.wav") + " -q --dither none").exitCode, 0);
  ASSERT_EQ(run("render " + in + " " + path("deep.wav") + " -q --subtype pcm24").exitCode, 0);
  const auto dithered = readFile("dithered.wav");
  EXPECT_GT(nonZero(dithered), 4000) << "16-bit output is dithered by default";
  EXPECT_LE(largest(dithered), 1.0f / 32767 + 1e-9f) << "by at most one step";
  EXPECT_TRUE(dithered == readFile("again.wav")) << "the same noise every run";
  EXPECT_EQ(nonZero(readFile("exact.wav")), 0);
  EXPECT_EQ(nonZero(readFile("deep.wav")), 0) << "24-bit output is not dithered by default";

  ASSERT_EQ(run("render " + in + " " + path("tagged.flac") + " -q").exitCode, 0);
  SF_INFO tagged{};
  file = sf_open(path("tagged.flac").c_str(), SFM_READ, &tagged);
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(sf_get_string(file, SF_STR_TITLE), "Evening");
  EXPECT_STREQ(sf_get_string(file, SF_STR_ARTIST), "The Testers");
  sf_close(file);
}

}  // namespace

namespace {

// Every render runs Sorvex's engine on a trigger bus of its own: a job that
// receives on A never hears another that sends on A, even block by block
// beside it on one thread, as a batch's jobs may run.
TEST(RenderIsolation, RendersSendingAndReceivingOnOneChannelDoNotHearEachOther) {
  using cli::Setting;
  cli::Settings send, receive;
  send.values = {Setting{5, 0.01f, ""}};                                   // SEND A
  receive.values = {Setting{5, 0.6f, ""}, Setting{1, 0.0f, ""}, Setting{4, 0.0f, ""}};  // RECEIVE A, a gate
  auto sender = cli::sorvexProcessor(send, 44100.0f);
  auto receiver = cli::sorvexProcessor(receive, 44100.0f);
  auto alone = cli::sorvexProcessor(receive, 44100.0f);
  std::vector<float> loud(4096), quiet(4096);
  for (size_t i = 0; i < loud.size(); ++i) {
    loud[i] = 0.9f * std::sin(0.03f * static_cast<float>(i));
    quiet[i] = 0.2f * std::sin(0.011f * static_cast<float>(i));
  }
  std::vector<float> outL(512), outR(512), aloneL(512), aloneR(512);
  for (size_t start = 0; start < 4096; start += 512) {
    sender->process(&loud[start], &loud[start], outL.data(), outR.data(), 512);
    receiver->process(&quiet[start], &quiet[start], outL.data(), outR.data(), 512);
    alone->process(&quiet[start], &quiet[start], aloneL.data(), aloneR.data(), 512);
    ASSERT_EQ(outL, aloneL) << start;
  }
  EXPECT_LT(std::fabs(outL[511]), 0.01f) << "the gate, keyed by silence, closed";
}

}  // namespace
