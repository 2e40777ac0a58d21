// The tool on long files, pipes, damaged input, unusual outputs and other
// plug-ins: what people meet when they use it on real material and in
// scripts.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "cli_fixture.h"

namespace {

// Peak memory of the largest child process waited for so far, in MB.
double childPeakMegabytes() {
  // RUSAGE_CHILDREN reports the largest resident size among every child process this test binary
  // has waited for so far, not only the last one; on Linux ru_maxrss is in kilobytes, so dividing
  // by 1024 gives megabytes.
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

class StreamingTest : public CliTest {
 protected:
  // A long stereo file, written a second at a time: a tone whose level
  // moves between loud and quiet, so the gain works all the way through.
  void writeLong(const std::string& name, double seconds, int rate, int format) const {
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = rate;
    info.format = format;
    SNDFILE* file = sf_open(path(name).c_str(), SFM_WRITE, &info);
    // ASSERT_NE in a void helper only leaves this function; the test body goes on and fails later
    // when it reads the missing file.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // One second of interleaved stereo is reused as the buffer for every chunk. The last chunk may
    // be shorter: 2.5 s at 1000 Hz writes 1000, 1000, then 500 frames, and only n frames are
    // passed to sf_writef_float.
    std::vector<float> second(static_cast<size_t>(2 * rate));
    const auto total = static_cast<size_t>(seconds * rate);
    for (size_t done = 0; done < total;) {
      const size_t n = std::min(total - done, static_cast<size_t>(rate));
      for (size_t i = 0; i < n; ++i) {
        // Time comes from the absolute frame index, so the tone and its level run on without a
        // jump from one chunk to the next.
        const double t = static_cast<double>(done + i) / rate;
        const float level = static_cast<float>(0.05 + 0.6 * (0.5 + 0.5 * std::sin(t * 1.3)));
        second[2 * i] = level * static_cast<float>(std::sin(t * 2 * M_PI * 220));
        second[2 * i + 1] = level * static_cast<float>(std::sin(t * 2 * M_PI * 330));
      }
      sf_writef_float(file, second.data(), static_cast<sf_count_t>(n));
      done += n;
    }
    sf_close(file);
  }
};

TEST_F(StreamingTest, ALongFileStreamsInConstantMemoryAndEqualsTheRenderInTheLargestBlock) {
  // Five minutes: 115 MB as float samples in memory, far more than the limit.
  constexpr int kRate = 48000;
  // 300 s at 48000 Hz is 14,400,000 stereo frames, and 2 channels at 4 bytes each make 115.2 MB,
  // above the 100 MB limit checked below.
  writeLong("long.wav", 300, kRate, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  Result streamed = run("render " + path("long.wav") + " " + path("streamed.wav") + " --subtype float --quiet");
  ASSERT_EQ(streamed.exitCode, 0) << streamed.err;
  // The memory check comes before the --block 65536 run, because childPeakMegabytes keeps the
  // maximum over all children, and a later, larger child would hide this one's figure.
  EXPECT_LT(childPeakMegabytes(), 100.0);

  Result whole = run("render " + path("long.wav") + " " + path("whole.wav") + " --subtype float --quiet --block 65536");
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  SF_INFO info{};
  const auto streamedSamples = readFile("streamed.wav", &info);
  EXPECT_EQ(info.frames, 300 * kRate);
  // Exact equality means the streamed output does not depend on the block size.
  EXPECT_TRUE(streamedSamples == readFile("whole.wav"));
}

TEST_F(StreamingTest, OggVorbisOfSeveralMinutes) {
  writeLong("minutes.wav", 240, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  const Result result = run("render " + path("minutes.wav") + " " + path("out.ogg") + " --quiet");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  SF_INFO info{};
  SNDFILE* file = sf_open(path("out.ogg").c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  sf_close(file);
  EXPECT_EQ(info.format, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
  // Vorbis can pad or trim at the edges, so the frame count only has to land within one second of
  // the input's.
  EXPECT_NEAR(static_cast<double>(info.frames), 240.0 * 44100, 44100.0);
  EXPECT_TRUE(hiddenFiles().empty());
}

TEST_F(StreamingTest, PipesInAndOutGiveTheFilesSamples) {
  writeFile("in.wav", stereoSignal(50000), 2);
  ASSERT_EQ(run("render " + path("in.wav") + " " + path("file.wav") + " --quiet").exitCode, 0);
  const auto expected = readFile("file.wav");
  // Standard input and output; WAV by default, FLAC (which streams) by name.
  const Result wav = shell("cat $D/in.wav | $S render - - --quiet | cat > $D/piped.wav");
  ASSERT_EQ(wav.exitCode, 0) << wav.err;
  EXPECT_EQ(readFile("piped.wav"), expected);
  // Without --quiet the run still prints its report, which must go to standard error so the FLAC
  // on standard output stays whole.
  const Result flac = shell("$S render $D/in.wav - --format flac --subtype pcm24 | cat > $D/piped.flac");
  ASSERT_EQ(flac.exitCode, 0) << flac.err;
  SF_INFO info{};
  // readFile returns samples, so equal sizes mean the piped FLAC holds as many samples as the file
  // render.
  EXPECT_EQ(readFile("piped.flac", &info).size(), expected.size());
  EXPECT_EQ(info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  EXPECT_NE(flac.err.find("Threshold"), std::string::npos) << "texts go to standard error when audio goes out";
  // A reader that stops early: a failure with its reason, not a silent death.
  const Result closed = shell("$S render $D/in.wav - --quiet | head -c 100 >/dev/null; exit ${PIPESTATUS[0]}");
  EXPECT_EQ(closed.exitCode, 1);
  EXPECT_NE(closed.err.find("cannot write standard output: broken pipe"), std::string::npos) << closed.err;
}

// The envelope: a CSV line for each 10 ms window of the file, the gain the
// output's level less the input's (here a plain -6 dB), none for silence.
TEST_F(StreamingTest, TheEnvelopeIsACsvLineForEachTenMilliseconds) {
  std::vector<float> signal = stereoSignal(44100);
  // The zeros start at interleaved index 44100, that is frame 22050, so windows from 0.50 s onward
  // carry no signal.
  std::fill(signal.begin() + 2 * 22050, signal.end(), 0.0f);  // the second half silent
  writeFile("in.wav", signal, 2);
  // With ratio 1, the gain should be exactly the -6 dB of --output at every level, so any row that
  // has a gain can be checked against one fixed number.
  const Result result = run("render " + path("in.wav") + " " + path("out.wav") + " -q --ratio 1 --output -6 --envelope " +
                            path("levels.csv"));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::istringstream csv(slurp(path("levels.csv")));
  std::string line;
  std::getline(csv, line);
  EXPECT_EQ(line, "time_s,input_dbfs,output_dbfs,gain_db");
  int lines = 0, silent = 0;
  while (std::getline(csv, line)) {
    double time = 0, in = 0, out = 0, gain = 0;
    // Rows with a gain parse four fields. A silent row parses three and ends in a comma, its gain
    // field left empty.
    const int fields = std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf", &time, &in, &out, &gain);
    EXPECT_NEAR(time, lines * 0.01, 1e-9) << line;
    if (fields == 4) EXPECT_NEAR(gain, -6.0, 0.01) << line;
    else silent += fields == 3 && line.back() == ',';
    ++lines;
  }
  EXPECT_EQ(lines, 100) << "1 s of audio";
  // 49 rather than 50 allows for one window at the edge of the silence that still reports a gain.
  EXPECT_GE(silent, 49) << "the silent half has no gain";
  const Result batch = run("render " + path("in.wav") + " -o " + path("many") + " --envelope " + path("x.csv"));
  // --envelope with -o (many outputs) is a usage error, exit code 2.
  EXPECT_EQ(batch.exitCode, 2);
}

// The encoder's settings reach it: a lossy file grows with its quality, a
// FLAC file shrinks with its compression and keeps every sample.
TEST_F(StreamingTest, EncoderQualityAndCompressionReachTheEncoder) {
  writeFile("in.wav", stereoSignal(88200), 2);
  // Sizes are compared as raw bytes of the encoded files, read through slurp.
  auto size = [&](const std::string& name) { return slurp(path(name)).size(); };
  for (const char* setting : {"0", "1"}) {
    ASSERT_EQ(run("render " + path("in.wav") + " " + path(std::string("q") + setting + ".ogg") + " -q --quality " + setting).exitCode, 0);
    ASSERT_EQ(run("render " + path("in.wav") + " " + path(std::string("c") + setting + ".flac") + " -q --compression " + setting).exitCode, 0);
  }
  EXPECT_GT(size("q1.ogg"), size("q0.ogg"));
  EXPECT_LT(size("c1.flac"), size("c0.flac"));
  // The two FLAC compression settings must decode to identical samples; only the file size may
  // differ.
  EXPECT_EQ(readFile("c1.flac"), readFile("c0.flac"));
  const std::pair<std::string, std::string> refused[] = {
      {path("x.wav") + " --quality 0.5", "--quality is for Ogg Vorbis, Opus and MP3 output"},
      {path("x.ogg") + " --compression 0.5", "--compression is for FLAC output"},
      {path("x.ogg") + " --quality 1.5", "--quality needs 0 to 1"}};
  // Each refused combination must exit with 2 and give the matching reason on standard error.
  for (const auto& [arguments, why] : refused) {
    const Result result = run("render " + path("in.wav") + " " + arguments);
    EXPECT_EQ(result.exitCode, 2) << arguments;
    EXPECT_NE(result.err.find(why), std::string::npos) << result.err;
  }
}

TEST_F(StreamingTest, FormatsFollowTheExtensionAndNamesAnyCase) {
  writeFile("in.wav", stereoSignal(5000), 2);
  const std::string in = path("in.wav");
  struct Case {
    std::string arguments;
    int exitCode;
    int format;  // of out.*, when written
  };
  const Case cases[] = {
      {in + " " + path("out.flac"), 0, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},  // float does not fit FLAC
      {in + " " + path("out.aiff") + " --subtype PCM16", 0, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
      {in + " " + path("out.caf") + " --format CAF", 0, SF_FORMAT_CAF | SF_FORMAT_FLOAT},
      {in + " " + path("out") + " --format Wav", 0, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {in + " " + path("out.flac") + " --format wav", 2, 0},
      {in + " " + path("out.xyz"), 2, 0},
      {in + " " + path("out.wav") + " --subtype vorbis", 2, 0},
  };
  for (const Case& c : cases) {
    // --overwrite lets the cases reuse out.flac and other names without being refused for an
    // existing file.
    const Result result = run("render --overwrite " + c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments << ": " << result.err;
    if (c.exitCode != 0) continue;
    // The written path is the word after the input path. For "<in> <dir>/out.flac", the substring
    // starts at in.size() + 1. If no space follows, find returns npos, and substr stops at the end
    // of the string.
    const std::string written = c.arguments.substr(in.size() + 1, c.arguments.find(' ', in.size() + 1) - in.size() - 1);
    SF_INFO info{};
    SNDFILE* file = sf_open(written.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << written;
    sf_close(file);
    EXPECT_EQ(info.format, c.format) << c.arguments;
  }
  const Result ogg = run("render " + in + " " + path("a.ogg") + " --quiet");
  ASSERT_EQ(ogg.exitCode, 0);
  // The Ogg file decodes to float, which FLAC cannot hold, so the tool picks 24-bit and must print
  // a note saying the sample type changed.
  const Result toFlac = run("render " + path("a.ogg") + " " + path("b.flac"));
  ASSERT_EQ(toFlac.exitCode, 0) << toFlac.err;
  EXPECT_NE(toFlac.err.find("note: "), std::string::npos) << "says the sample type changed";
  SF_INFO info{};
  readFile("b.flac", &info);
  EXPECT_EQ(info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
}

TEST_F(StreamingTest, OutputsLeaveTheFilesystemAsAUserExpects) {
  writeFile("in.wav", stereoSignal(20000), 2);
  const std::string in = path("in.wav");
  // A symbolic link is written through; the link stays.
  ASSERT_EQ(symlink("target.wav", path("link.wav").c_str()), 0);
  ASSERT_EQ(run("render " + in + " " + path("link.wav") + " --quiet").exitCode, 0);
  struct stat status;
  ASSERT_EQ(lstat(path("link.wav").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_FALSE(readFile("target.wav").empty());

  // A device is written in place, never replaced.
  ASSERT_EQ(run("render " + in + " /dev/null --quiet").exitCode, 0);
  ASSERT_EQ(stat("/dev/null", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));

  // A FIFO gets the audio; it stays a FIFO.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  // The reader runs in the background first, so the write to the FIFO has someone to open the
  // other end; wait collects it before the file is checked.
  const Result fifo = shell("cat $D/fifo > $D/from-fifo.wav & $S render $D/in.wav $D/fifo --quiet; wait");
  ASSERT_EQ(fifo.exitCode, 0) << fifo.err;
  ASSERT_EQ(lstat(path("fifo").c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  // 20000 stereo frames read back as 40000 samples, so the FIFO carried the whole render.
  EXPECT_EQ(readFile("from-fifo.wav").size(), 40000u);

  // Outputs onto inputs, and missing folders, are refused before anything
  // is read or written.
  const std::string before = slurp(in);
  // link.wav points at target.wav, so passing target.wav as --key names the same file as the
  // output and must be refused as the key.
  const std::pair<std::string, std::string> refused[] = {
      {"render " + in + " " + path("out.wav") + " --plot " + in, "is the input"},
      {"render " + in + " " + in, "is the input"},
      {"render " + in + " " + path("link.wav") + " --key " + path("target.wav"), "is the key"},
      {"render " + in + " " + path("out.wav") + " --plot " + path("out.wav"), "same file"},
      {"render " + in + " " + path("none/out.wav"), "no folder"},
      {"render " + in + " " + path("out.wav") + " --plot " + path("none/plot.svg"), "no folder"},
  };
  for (const auto& [arguments, why] : refused) {
    const Result result = run(arguments);
    EXPECT_NE(result.exitCode, 0) << arguments;
    EXPECT_NE(result.err.find(why), std::string::npos) << arguments << ": " << result.err;
  }
  // The input's bytes are compared with a copy taken before the refused runs, and out.wav must not
  // exist, so no refused run wrote anything.
  EXPECT_EQ(slurp(in), before);
  EXPECT_FALSE(std::ifstream(path("out.wav")).good());
  EXPECT_TRUE(hiddenFiles().empty());
}

// Killed outright too: the file being written has no name until it is whole.
TEST_F(StreamingTest, AnInterruptedRenderLeavesNoFileBehind) {
  writeLong("long.wav", 300, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  std::vector<int> signals = {SIGINT, SIGTERM, SIGHUP};
  // Where the file system has unnamed files (O_TMPFILE).
  if (const int unnamed = open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600); unnamed >= 0)
    close(unnamed), signals.push_back(SIGKILL);
  for (int signal : signals) {
    // --block 16 slows the render so it is still running when the signal arrives 0.3 s later. wait
    // $! gives the shell's 128-plus-signal status, and echo puts it on standard output.
    const std::string command = "$S render $D/long.wav $D/out.flac --block 16 --quiet & sleep 0.3; kill -" +
                                std::to_string(signal) + " $!; wait $!; echo $?";
    const Result result = shell(command);
    // For SIGINT, which is 2 on Linux, the expected output is "130\n".
    EXPECT_EQ(result.out, std::to_string(128 + signal) + "\n") << result.err;
    EXPECT_FALSE(std::ifstream(path("out.flac")).good());
    EXPECT_TRUE(hiddenFiles().empty()) << "signal " << signal;
  }
}

TEST_F(StreamingTest, DamagedInputIsReportedAndFailsUnlessAllowed) {
  writeLong("good.wav", 4, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  writeLong("good.flac", 4, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  const std::string wav = slurp(path("good.wav"));
  // Two thirds of the WAV data is cut off, while its header still declares the full length.
  std::ofstream(path("truncated.wav"), std::ios::binary) << wav.substr(0, wav.size() / 3);
  std::string flac = slurp(path("good.flac"));
  // Forty bytes from a third of the way into the FLAC are XORed with a fixed mask, spoiling the
  // frames there but leaving the header readable.
  for (size_t i = flac.size() / 3; i < flac.size() / 3 + 40; ++i) flac[i] = static_cast<char>(flac[i] ^ 0x5A);
  std::ofstream(path("corrupt.flac"), std::ios::binary) << flac;
  // A FLAC header that declares 2^30 frames (8 GB of samples).
  std::string huge = slurp(path("good.flac"));
  uint64_t field = 0;
  // The eight bytes at offset 18 are read as one big-endian 64-bit value.
  for (int i = 0; i < 8; ++i) field = (field << 8) | static_cast<unsigned char>(huge[18 + i]);
  // The low 36 bits are cleared and replaced by 2^30, that is 1073741824, the count the error
  // message must quote; the upper 28 bits are kept.
  field = (field & ~((uint64_t{1} << 36) - 1)) | (uint64_t{1} << 30);
  for (int i = 7; i >= 0; --i, field >>= 8) huge[18 + static_cast<size_t>(i)] = static_cast<char>(field & 0xFF);
  std::ofstream(path("huge.flac"), std::ios::binary) << huge;

  // One infinite sample and one that is not a number in a float file.
  std::vector<float> odd = stereoSignal(44100);
  // Interleaved indices 1001 and 3000 hold the two bad values, matching "2 samples" in the
  // expected message.
  odd[1001] = INFINITY;
  odd[3000] = NAN;
  writeFile("infinite.wav", odd, 2);

  // Each damaged file as the input, and the truncated one as the key.
  const std::string good = path("good.wav") + " " + path("out.wav") + " --key ";
  const std::pair<std::string, std::string> damaged[] = {
      {path("truncated.wav") + " " + path("out.wav"), "cut short"},
      {path("corrupt.flac") + " " + path("out.wav"), "decoding stopped"},
      {path("huge.flac") + " " + path("out.wav"), "1073741824 declared"},
      {path("infinite.wav") + " " + path("out.wav") + " --ratio 1 --loudness -20", "2 samples are infinite or not a number"},
      {good + path("truncated.wav"), "cut short"},
  };
  for (const auto& [arguments, why] : damaged) {
    Result result = run("render " + arguments + " --quiet --json");
    EXPECT_EQ(result.exitCode, 1) << arguments;
    EXPECT_NE(result.err.find(why), std::string::npos) << arguments << ": " << result.err;
    EXPECT_NE(result.out.find("\"status\":\"failed\""), std::string::npos) << arguments << ": " << result.out;
    EXPECT_FALSE(std::ifstream(path("out.wav")).good()) << arguments;
    // The same arguments with --allow-damaged must succeed, warn, and keep whatever audio could be
    // read, with its level intact.
    result = run("render " + arguments + " --quiet --allow-damaged");
    EXPECT_EQ(result.exitCode, 0) << arguments << ": " << result.err;
    EXPECT_NE(result.err.find("warning"), std::string::npos) << arguments;
    const std::vector<float> kept = readFile("out.wav");
    EXPECT_GT(kept.size(), 0u) << arguments;
    float peak = 0.0f;
    for (float x : kept) peak = std::max(peak, std::fabs(x));
    EXPECT_TRUE(peak > 0.01f && peak <= 1.0f) << arguments << ": the rest as it was, peak " << peak;
    // out.wav is removed so the next case's check that no output exists is not fooled by this
    // case's file.
    std::remove(path("out.wav").c_str());
  }
  // This check runs after all the damaged cases, including the header that declares about 8 GB, so
  // the peak shows that no render sized its memory from that count.
  EXPECT_LT(childPeakMegabytes(), 100.0) << "a declared length is never trusted for memory";
  EXPECT_TRUE(hiddenFiles().empty());
}

TEST_F(StreamingTest, WarningsWhereThePluginWillNotDoWhatItsTextsSuggest) {
  writeFile("in.wav", stereoSignal(5000), 2);
  // An empty sample list makes a WAV with zero frames, which still renders with exit 0 but warns
  // "no audio".
  writeFile("empty.wav", {}, 2);
  const std::string out = " " + path("out.wav") + " --quiet --overwrite";
  const std::pair<std::string, std::string> cases[] = {
      {"render " + path("in.wav") + out + " --threshold -50 --curve classic", "coarse"},
      {"render " + path("in.wav") + out + " --threshold -inf", "silence"},
      {"render " + path("in.wav") + out + " --trigger 'receive a' --gate", "RECEIVE A listens for a sender"},
      {"render " + path("empty.wav") + out, "no audio"},
  };
  for (const auto& [arguments, warning] : cases) {
    const Result result = run(arguments);
    EXPECT_EQ(result.exitCode, 0) << arguments << ": " << result.err;
    EXPECT_NE(result.err.find("warning: "), std::string::npos) << arguments;
    EXPECT_NE(result.err.find(warning), std::string::npos) << arguments << ": " << result.err;
  }
  // Ordinary settings must leave standard error completely empty, not just free of "warning: ".
  const Result quiet = run("render " + path("in.wav") + out + " --threshold -30");
  EXPECT_EQ(quiet.err, "") << "no warning for ordinary settings";
  EXPECT_EQ(run("render " + path("in.wav") + out + " --threshold -80").err, "") << "the precise curve serves -80 dB";
}

TEST_F(StreamingTest, DemoMakesItsFolderTakesSettingsAndKeepsQuiet) {
  // The nested folder new/folder does not exist beforehand, so demo must create every missing
  // level.
  const Result demo = run("demo " + path("new/folder") + " --ratio 8 --quiet");
  ASSERT_EQ(demo.exitCode, 0) << demo.err;
  EXPECT_EQ(demo.out, "");
  const Result plain = run("demo " + path("plain") + " --quiet");
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  // Both demos produce demo-out.wav; different bytes show that --ratio 8 changed the processing.
  EXPECT_NE(slurp(path("new/folder/demo-out.wav")), slurp(path("plain/demo-out.wav"))) << "--ratio 8 took effect";
  const Result shown = run("demo " + path("shown") + " --ratio 8");
  // Without --quiet the ratio shows on standard output as "8.0:1".
  EXPECT_NE(shown.out.find("8.0:1"), std::string::npos) << shown.out;
}

// A peer plug-in from Debian's packages: a dual-mono equalizer whose Master
// Gain at 0.75 of its range is +6 dB.
TEST_F(StreamingTest, APeerPluginIsBroughtUpAsHostsDoAndFollowsItsParameters) {
  const std::string peer = "/usr/lib/vst/ZamEQ2-vst.so";
  // The test is skipped, not failed, on machines without the plug-in file.
  if (access(peer.c_str(), R_OK) != 0) GTEST_SKIP() << "zam-plugins is not installed";
  const auto input = stereoSignal(44100, 0.2f);
  writeFile("in.wav", input, 2);
  const Result result = run("render " + path("in.wav") + " " + path("out.wav") + " --plugin " + peer +
                            " --set 'master gain=0.75' --quiet");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto output = readFile("out.wav");
  ASSERT_EQ(output.size(), input.size());
  for (int side = 0; side < 2; ++side) {
    double in = 0, out = 0;
    // Starting at index 4410 skips the first 2205 frames, and the step of 2 keeps one channel.
    // Energy ratios are summed over the rest, so 10·log10 of out/in near 6 gives the gain in dB.
    for (size_t i = 4410 + side; i < input.size(); i += 2) in += input[i] * input[i], out += output[i] * output[i];
    EXPECT_NEAR(10 * std::log10(out / in), 6.0, 0.5) << "channel " << side;
  }
  // Its curve is measured: +6 dB at every level.
  const Result curve = run("curve --plugin " + peer + " --set 'master gain=0.75' -o " + path("peer.svg"));
  ASSERT_EQ(curve.exitCode, 0) << curve.err;
  // The curve row must show an input of -60 dB coming out at -54.0, the +6 dB seen in the render.
  EXPECT_NE(curve.out.find("       -60        -54.0"), std::string::npos) << curve.out;
  // Unit-valued settings such as --threshold are refused when a peer plug-in is used; only --set
  // with parameter names applies.
  EXPECT_EQ(run("render " + path("in.wav") + " " + path("x.wav") + " --plugin " + peer + " --threshold -20").exitCode, 2)
      << "settings in units are Sorvex's";
  // A --set naming a parameter the plug-in does not have is a usage error, exit code 2.
  EXPECT_EQ(run("render " + path("in.wav") + " " + path("x.wav") + " --plugin " + peer + " --set nosuch=0.5").exitCode, 2);
}

}  // namespace
