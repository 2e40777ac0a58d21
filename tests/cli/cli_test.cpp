// End-to-end tests of the sorvex tool: run the built program on small
// generated files and compare with the plug-in driven through its record.
#include "cli_fixture.h"

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

namespace {

TEST_F(CliTest, RenderEqualsTheRecordDrivenByHand) {
  const auto input = stereoSignal(30000);
  writeFile("in.wav", input, 2);
  const Result result = run("render " + path("in.wav") + " " + path("out.wav") +
                            " --set 0=0.4 --set 1=0.9 --set 3=0.2 --set 4=0.3 --set 2=0.3 --block 256 --curve classic");
  ASSERT_EQ(result.exitCode, 0) << result.err;

  RecordHost host;
  AEffect* effect = host.open({{0, 0.4f}, {1, 0.9f}, {3, 0.2f}, {4, 0.3f}, {2, 0.3f}}, 256);
  const auto expected = renderByHand(effect, input, 256);
  RecordHost::close(effect);
  const auto written = readFile("out.wav");
  ASSERT_EQ(written.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(written[i], expected[i]) << i;
  EXPECT_NE(result.out.find("largest gain change"), std::string::npos);
  EXPECT_NE(result.out.find("real time"), std::string::npos);
}

TEST_F(CliTest, KeyRoutingEqualsTwoInstancesOnTheBus) {
  const auto input = stereoSignal(20000, 0.05f);
  auto key = stereoSignal(12000, 0.9f);  // shorter than the input: padded with silence
  writeFile("in.wav", input, 2);
  writeFile("key.wav", key, 2);
  const Result result = run("render " + path("in.wav") + " " + path("out.wav") + " --key " + path("key.wav") +
                            " --expand 4 --threshold -20 --quiet --curve classic");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(result.out.empty()) << "--quiet prints nothing";

  RecordHost host;
  const float expand4 = 0.125f, thresholdMinus20 = static_cast<float>(std::pow(10.0, -1.0) / 0.4);
  AEffect* receiver = host.open({{1, expand4}, {0, thresholdMinus20}, {5, 0.5f}}, 512);
  AEffect* sender = host.open({{5, 0.01f}}, 512);
  const auto expected = renderByHand(receiver, input, 512, sender, &key);
  RecordHost::close(sender);
  RecordHost::close(receiver);
  const auto written = readFile("out.wav");
  ASSERT_EQ(written.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(written[i], expected[i]) << i;
}

TEST_F(CliTest, SettingsInUsersUnitsShowAsIntended) {
  writeFile("in.wav", stereoSignal(1000), 2);
  const std::pair<std::string, std::string> cases[] = {
      {"--ratio 4", "4.0:1"},        {"--threshold -18", "-18.0 dB"}, {"--attack 5", "5.00 ms"},
      {"--release 200", "200 ms"},   {"--output 3", "3.0 dB"},        {"--expand 2", "1:2.0"},
      {"--limit", "LIMIT"},          {"--gate", "GATE"},              {"--attack 0", "Peak"},
      {"--output -inf", "-inf dB"},  {"--program 3 --set 5=0.6", "RECEIVE B"},
      {"--ratio 4:1", "4.0:1"},      {"--ratio=3:1", "3.0:1"},        {"--expand 1:2", "1:2.0"},
      {"--threshold -20dB", "-20.0 dB"}, {"--attack=5ms", "5.00 ms"}, {"--curve Classic --threshold -18", "-18.0 dB"},
      {"--ratio 1:4", "1:4.0"}, {"--preset limiter", "LIMIT"}, {"--preset 'Drum bus' --threshold -30", "-30.0 dB"}, {"--preset drum_bus", "4.0:1"},
  };
  for (const auto& [options, shown] : cases) {
    const Result result = run("render " + path("in.wav") + " " + path("out.wav") + " --overwrite " + options);
    ASSERT_EQ(result.exitCode, 0) << options << ": " << result.err;
    EXPECT_NE(result.out.find(" " + shown + " "), std::string::npos) << options << " shows:\n" << result.out;
  }
}

// The lookahead delays the audio inside; the file comes out lined up with
// the input and as long, whatever the block size.
TEST_F(CliTest, TheLookaheadIsTakenOutOfTheFile) {
  const auto input = stereoSignal(30011);
  writeFile("in.wav", input, 2);
  for (const char* block : {"512", "64", "7"}) {
    const Result result = run("render " + path("in.wav") + " " + path("out.wav") +
                              " --overwrite --ratio 1 --lookahead 5 --block " + block + " --json");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readFile("out.wav"), input) << "1:1 gives the input back, in place, at block " << block;
    EXPECT_NE(result.out.find("{\"name\":\"Lookahead\",\"display\":\"5.0 ms\""), std::string::npos) << result.out;
  }
}

TEST_F(CliTest, MonoStaysMonoAndFormatsAreKeptOrChanged) {
  std::vector<float> mono(4000);
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * std::sin(0.01f * i);
  writeFile("mono.flac", mono, 1, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  ASSERT_EQ(run("render " + path("mono.flac") + " " + path("out.flac")).exitCode, 0);
  SF_INFO info{};
  readFile("out.flac", &info);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.samplerate, 48000);
  EXPECT_EQ(info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);

  ASSERT_EQ(run("render " + path("mono.flac") + " " + path("out.wav") + " --format wav --subtype float").exitCode, 0);
  readFile("out.wav", &info);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
}

TEST_F(CliTest, FloatOutputKeepsOverloadsAndIntegerOutputSaysItClipped) {
  writeFile("loud.wav", std::vector<float>(2000, 0.9f), 2);
  const std::string boost = " --ratio 1 --output 12";
  Result result = run("render " + path("loud.wav") + " " + path("float.wav") + boost);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_GT(readFile("float.wav")[100], 1.0f);
  EXPECT_EQ(result.err, "");
  result = run("render " + path("loud.wav") + " " + path("int.wav") + boost + " --subtype pcm16");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.err.find("clipped"), std::string::npos);
  EXPECT_LE(readFile("int.wav")[100], 1.0f);

  // The figures after are the file's: a 16-bit file peaks at full scale.
  result = run("render " + path("loud.wav") + " " + path("int2.wav") + boost + " --subtype pcm16 --json");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("\"after\":{\"peak_dbfs\":0.0,"), std::string::npos) << result.out;
}

// Headerless samples, described on the command line, read as the same
// samples with a header do.
TEST_F(CliTest, RawInputReadsAsTheOptionsDescribeIt) {
  const std::vector<float> samples = stereoSignal(3000);
  writeFile("with-header.wav", samples, 2);
  std::ofstream(path("bare.raw"), std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  const std::string raw = " --raw-rate 44100 --raw-channels 2 --raw-encoding float";
  ASSERT_EQ(run("render " + path("bare.raw") + " " + path("from-raw.wav") + raw + " -q").exitCode, 0);
  ASSERT_EQ(run("render " + path("with-header.wav") + " " + path("from-wav.wav") + " -q").exitCode, 0);
  EXPECT_EQ(readFile("from-raw.wav"), readFile("from-wav.wav"));
  const Result refused = run("analyze " + path("bare.raw"));
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("needs --raw-rate, --raw-channels and --raw-encoding"), std::string::npos) << refused.err;
  // A file with a header is not read as RAW: its header would play as noise.
  const Result headed = run("render " + path("with-header.wav") + " " + path("noise.wav") + raw);
  EXPECT_EQ(headed.exitCode, 1);
  EXPECT_NE(headed.err.find("file with a header; --raw-rate"), std::string::npos) << headed.err;
  EXPECT_FALSE(std::ifstream(path("noise.wav")).good());
}

// Figures that do not exist are null, and samples that are not finite make
// the file damaged: refused, or with --allow-damaged measured as silence
// rather than turning every figure null.
TEST_F(CliTest, AnalyzeSaysWhatItCouldNotMeasure) {
  std::vector<float> samples(2 * 44100, 0.25f);
  samples[100] = std::nanf("");
  samples[200] = INFINITY;
  writeFile("odd.wav", samples, 1);
  const Result refused = run("analyze " + path("odd.wav") + " --json");
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.out.find("\"status\":\"failed\""), std::string::npos) << refused.out;
  const Result result = run("analyze " + path("odd.wav") + " --json --allow-damaged");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.err.find("2 samples are infinite or not a number (read as silence)"), std::string::npos) << result.err;
  EXPECT_NE(result.out.find("\"peak_dbfs\":-12.041,"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\"loudness_range_lu\":null"), std::string::npos) << "2 s hold no 3 s window: " << result.out;
  EXPECT_EQ(result.out.find("\"integrated_lufs\":null"), std::string::npos) << result.out;

  // A name that is not UTF-8 comes back whole: its stray byte as \udcXX.
  writeFile("caf\xe9.wav", std::vector<float>(1000, 0.25f), 1);
  const Result named = run("analyze " + path("caf\xe9.wav") + " --json");
  ASSERT_EQ(named.exitCode, 0) << named.err;
  EXPECT_NE(named.out.find("caf\\udce9.wav\""), std::string::npos) << named.out;
}

TEST_F(CliTest, BadInputFailsWithOneLineAndLeavesNoFile) {
  writeFile("in.wav", stereoSignal(1000), 2);
  writeFile("key48k.wav", stereoSignal(1000), 2, 48000);
  writeFile("three.wav", std::vector<float>(300, 0.1f), 3);
  std::ofstream(path("text.wav")) << "not audio";
  std::ofstream(path("empty.wav")).close();
  const std::string in = path("in.wav"), out = path("out.wav");
  const std::pair<std::string, int> cases[] = {
      {"render " + path("missing.wav") + " " + out, 1},
      {"render " + path("text.wav") + " " + out, 1},
      {"render " + path("three.wav") + " " + out, 1},
      {"render " + in + " " + out + " --key " + path("key48k.wav"), 1},
      {"render " + in + " " + out + " --plugin " + path("in.wav"), 1},
      {"render " + in + " " + path("no-such-dir/out.wav"), 1},
      {"render " + in + " " + out + " --bogus", 2},
      {"render " + in + " " + out + " --ratio 0.5", 2},
      {"render " + in + " " + out + " --threshold 3", 2},
      {"render " + in + " " + out + " --threshold 0x10", 2},
      {"render " + in + " " + out + " --threshold -20ms", 2},
      {"render " + in + " " + out + " --sc-hpf 19", 2},
      {"render " + in + " " + out + " --preset bogus", 2},
      {"render " + in + " " + out + " --preset limiter --curve classic", 2},
      {"render " + in + " " + out + " --release 5", 2},
      {"render " + in + " " + out + " --set 1=2", 2},
      {"render " + in + " " + out + " --set 9=0.5", 2},
      {"render " + in + " " + out + " --program 32", 2},
      {"render " + in + " " + out + " --block 0", 2},
      {"render " + in + " " + out + " --format mp9", 2},
      {"render " + in + " " + out + " --attack", 2},
      {"render " + in + " " + out + " --ratio 3:2", 2},
      {"render " + in + " " + out + " --expand 2:1", 2},
      {"render " + in + " " + out + " --dither rectangular", 2},
      {"render " + in + " " + out + " --knee 30", 2},
      {"render " + in + " " + out + " --knee 6 --curve classic", 2},
      {"render " + in + " " + out + " --link sideways", 2},
      {"render " + in + " " + out + " --curve modern", 2},
      {"analyze " + in + " --threshold -20", 2},
      {"curve -o " + path("c.svg") + " --key " + in, 2},
      {"curve -o " + path("c.svg") + " --json", 2},
      {"info --threshold -10", 2},
      {"controls --plugin x", 2},
      {"render " + in + " " + out + " --limit --ratio 4", 2},
      {"render " + in + " " + out + " --gate --expand 2", 2},
      {"render " + in + " " + out + " --lookahead 5 --plugin " + std::string(SORVEX_PLUGIN_PATH), 2},
      {"render " + in + " -o " + path("batch") + " --key " + in, 2},
      {"render " + in + " -o " + path("batch") + " --skip-existing --overwrite", 2},
      {"render " + path("missing") + " -o " + path("batch"), 2},
      {"render " + in + " -o " + in, 2},
      {"render " + in + " " + out + " --subtype mp3", 2},  // MPEG Layer III goes in .mp3 alone
      {"render " + in + " " + out + " --raw-rate 44100", 2},  // RAW needs rate, channels and encoding
      {"render " + in + " " + out + " --raw-rate 44100 --raw-channels 2 --raw-encoding vorbis", 2},
      {"render " + in + " " + out + " --raw-rate 44100 --raw-channels 3 --raw-encoding pcm16", 2},
      {"curve -o " + path("c.svg") + " --raw-rate 44100", 2},
      {"render " + in + " " + out + " --true-peak -2", 2},  // the ceiling of --loudness alone
      {"render " + in + " " + out + " --loudness 5", 2},
      {"analyze " + in + " --loudness -16", 2},
      {"render " + path("empty.wav") + " " + out, 1},    // "the file is empty"
      {"render " + in + " ''", 2},                       // "the output's name is empty"
      {"render " + in + " " + dir, 2},                     // a folder is not an output file
      {"render " + in, 2},
      {"frobnicate", 2},
      {"", 2},
  };
  for (const auto& [arguments, code] : cases) {
    const Result result = run(arguments);
    EXPECT_EQ(result.exitCode, code) << arguments << ": " << result.err;
    EXPECT_EQ(result.err.rfind("sorvex: ", 0) == 0 || arguments.empty(), true) << arguments << ": " << result.err;
    if (!arguments.empty()) {
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    EXPECT_FALSE(std::ifstream(out).good()) << arguments << " left " << out;
  }
  EXPECT_TRUE(hiddenFiles().empty()) << "no temporary file is left behind";
  EXPECT_NE(run("render " + path("empty.wav") + " " + out).err.find("the file is empty"), std::string::npos);
  EXPECT_NE(run("render " + in + " ''").err.find("the output's name is empty"), std::string::npos);
}

TEST_F(CliTest, HelpInfoCurveAndDemo) {
  for (const char* command : {"help", "render --help", "curve --help", "info --help", "demo --help"}) {
    const Result result = run(command);
    EXPECT_EQ(result.exitCode, 0) << command;
    EXPECT_NE(result.out.find("usage: sorvex"), std::string::npos) << command;
  }
  const Result version = run("--version");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, std::string("sorvex ") + SORVEX_PROJECT_VERSION + "\n") << "the project's one version";
  Result info = run("info");
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("QRZK"), std::string::npos);
  EXPECT_NE(info.out.find("31 Default"), std::string::npos);

  Result curve = run("curve --limit --threshold -20 -o " + path("curve.svg"));
  ASSERT_EQ(curve.exitCode, 0) << curve.err;
  EXPECT_NE(slurp(path("curve.svg")).find("<svg"), std::string::npos);
  // A limiter holds every level above the threshold at about the threshold.
  EXPECT_NE(curve.out.find("         0        -20."), std::string::npos) << curve.out;
  // The curve the sound follows: a knee rounds it, a range stops the
  // expansion.
  struct Shaped {
    std::string options, row;
  } shapes[] = {{"--threshold -24 --knee 24", "       -24        -25.5"},
                {"--expand 2 --range -12", "       -60        -72.0"},
                {"--threshold -24 --ratio 4 --mix 50", "         0         -5.0"}};
  for (const Shaped& shaped : shapes) {
    curve = run("curve " + shaped.options + " --overwrite -o " + path("curve.svg"));
    ASSERT_EQ(curve.exitCode, 0) << curve.err;
    EXPECT_NE(curve.out.find(shaped.row), std::string::npos) << shaped.options << "\n" << curve.out;
  }
  // A picture that exists, or a link to a file, is replaced only on request.
  writeFile("victim.wav", stereoSignal(100), 2);
  const std::string victim = slurp(path("victim.wav"));
  std::filesystem::create_symlink(path("victim.wav"), path("link.svg"));
  for (const std::string& target : {path("curve.svg"), path("link.svg")}) {
    curve = run("curve -o " + target);
    EXPECT_EQ(curve.exitCode, 1) << target;
    EXPECT_NE(curve.err.find(target + " exists; --overwrite replaces it"), std::string::npos) << curve.err;
  }
  EXPECT_EQ(slurp(path("victim.wav")), victim);

  Result demo = run("demo " + dir);
  ASSERT_EQ(demo.exitCode, 0) << demo.err;
  for (const char* file : {"demo-in.wav", "demo-out.wav", "demo.svg"})
    EXPECT_TRUE(std::ifstream(path(file)).good()) << file;
  demo = run("demo -q " + dir);
  EXPECT_EQ(demo.exitCode, 1) << "an earlier demo is kept";
  EXPECT_NE(demo.err.find("demo-in.wav exists; --overwrite replaces it"), std::string::npos) << demo.err;
  EXPECT_EQ(run("demo -q --overwrite " + dir).exitCode, 0);
  SF_INFO written{};
  readFile("demo-out.wav", &written);
  EXPECT_GT(written.frames, 44100 * 5);

  Result plotted = run("render " + path("demo-in.wav") + " " + path("out.wav") + " --plot " + path("plot.svg"));
  ASSERT_EQ(plotted.exitCode, 0) << plotted.err;
  EXPECT_NE(slurp(path("plot.svg")).find("<svg"), std::string::npos);
}

// The pictures as PNG: the format follows the extension, and the size is the
// picture's (big-endian width and height in the header's first chunk).
// The help lists a command's options from the same description that decides
// what it takes: each is understood (never "unknown option", never "takes
// no"), and an option another command has is refused by name.
TEST_F(CliTest, EveryOptionTheHelpListsIsUnderstood) {
  for (const std::string command : {"render", "analyze", "curve", "info", "controls", "demo"}) {
    const Result help = run("help " + command);
    ASSERT_EQ(help.exitCode, 0);
    std::istringstream lines(help.out);
    int listed = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("  -", 0) != 0) continue;
      std::istringstream words(line);
      std::string name;
      while (words >> name && name[0] == '-') {
        if (name.back() == ',') name.pop_back();
        // The demo writes into the folder it is given, here a scratch one.
        const Result result = run(command + (command == "demo" ? " " + path("demo") : "") + " " + name);
        EXPECT_EQ(result.err.find("unknown option"), std::string::npos) << command << " " << name << ": " << result.err;
        EXPECT_EQ(result.err.find("takes no"), std::string::npos) << command << " " << name << ": " << result.err;
        ++listed;
      }
    }
    EXPECT_GT(listed, 0) << command;
  }
  const Result refused = run("analyze " + path("x.wav") + " --knee 3");
  EXPECT_NE(refused.err.find("analyze takes no --knee"), std::string::npos) << refused.err;
}

TEST_F(CliTest, PicturesAsPngAndOnlyAsSvgOrPng) {
  auto pngSize = [this](const std::string& file) {
    const std::string bytes = slurp(path(file));
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return std::pair<int, int>{0, 0};
    auto word = [&](size_t at) {
      return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
             (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
    };
    return std::pair<int, int>{word(16), word(20)};
  };
  ASSERT_EQ(run("curve --ratio 4 --threshold -24 -q -o " + path("curve.PNG")).exitCode, 0);
  EXPECT_EQ(pngSize("curve.PNG"), (std::pair<int, int>{560, 560}));
  ASSERT_EQ(run("demo -q " + dir).exitCode, 0);
  const Result plotted = run("render -q " + path("demo-in.wav") + " " + path("out.wav") + " --plot " + path("plot.png"));
  ASSERT_EQ(plotted.exitCode, 0) << plotted.err;
  EXPECT_EQ(pngSize("plot.png"), (std::pair<int, int>{1260, 560})) << "levels and the curve beside them";

  for (const std::string& arguments : {"curve -o " + path("curve.jpg"), "render " + path("demo-in.wav") + " " +
                                                                         path("x.wav") + " --plot " + path("plot")}) {
    const Result refused = run(arguments);
    EXPECT_EQ(refused.exitCode, 2) << arguments;
    EXPECT_NE(refused.err.find("must be an .svg or a .png file"), std::string::npos) << refused.err;
  }
  EXPECT_FALSE(std::ifstream(path("x.wav")).good()) << "refused before anything is written";
}

// What a user can lose or get wrong on a command line, each with its answer:
// no source is rendered into another, no data stream is mixed with text,
// and the options that do not apply are refused.
TEST_F(CliTest, NothingUnnamedIsWrittenAndDataStreamsStayClean) {
  writeFile("a.wav", stereoSignal(3000), 2);
  writeFile("b.wav", stereoSignal(3000, 0.3f), 2);
  const std::string a = path("a.wav"), b = path("b.wav");
  const std::string bBefore = slurp(b);

  // `render *.wav` in a folder of two files: b is a source, not an output.
  Result result = run("render " + a + " " + b);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find(b + " exists; --overwrite replaces it"), std::string::npos) << result.err;
  EXPECT_EQ(slurp(b), bBefore);
  EXPECT_EQ(run("render " + a + " " + path("c.wav") + " -q").exitCode, 0);
  EXPECT_EQ(run("render " + a + " " + path("c.wav") + " -q --overwrite").exitCode, 0);
  const std::string cBefore = slurp(path("c.wav"));
  result = run("render " + b + " " + path("c.wav") + " --skip-existing --json");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("\"status\":\"skipped\""), std::string::npos) << result.out;
  EXPECT_EQ(slurp(path("c.wav")), cBefore) << "left as it was";

  // A batch whose output would be its own input: refused whatever the options.
  result = run("render " + a + " -o " + dir + " --overwrite");
  EXPECT_EQ(result.exitCode, 2) << result.err;
  EXPECT_NE(result.err.find("is the input"), std::string::npos) << result.err;

  // Audio is not written to a terminal (util-linux's script gives one).
  if (std::system("command -v script >/dev/null") == 0) {
    result = shell("script -qec \"$S render $D/a.wav - -q; echo status \\$?\" /dev/null");
    EXPECT_NE(result.out.find("standard output is a terminal; audio goes to a file or a pipe"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("status 2"), std::string::npos) << result.out;
    EXPECT_LT(result.out.size(), 300u) << "no samples on the terminal";
  }

  // A picture on standard output, and nothing else there.
  result = shell("$S curve --ratio 4 -o - > $D/c.svg");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto isPicture = [](const std::string& text) {
    const size_t end = text.find_last_not_of('\n');
    return (text.rfind("<?xml", 0) == 0 || text.rfind("<svg", 0) == 0) && end != std::string::npos && end >= 5 &&
           text.compare(end - 5, 6, "</svg>") == 0;
  };
  EXPECT_TRUE(isPicture(slurp(path("c.svg")))) << "the file is the picture alone";
  result = shell("$S render $D/a.wav $D/p.wav --plot - > $D/p.svg");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(isPicture(slurp(path("p.svg"))));
  EXPECT_NE(result.err.find("Threshold"), std::string::npos) << "the settings went to standard error";

  // Results that cannot be delivered are failures with the system's reason.
  for (const char* command : {"analyze $D/a.wav --json", "analyze $D/a.wav", "info", "controls"}) {
    result = shell(std::string("$S ") + command + " > /dev/full");
    EXPECT_EQ(result.exitCode, 1) << command;
    EXPECT_NE(result.err.find("cannot write standard output: no space left on device"), std::string::npos) << result.err;
  }

  // -- ends the options; the block size has a ceiling.
  writeFile("-dash.wav", stereoSignal(1000), 2);
  result = shell("cd $D && $S render -q -- -dash.wav dashed.wav");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  result = run("render " + a + " " + path("d.wav") + " --block 100000");
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find("--block needs a whole number from 1 to 65536"), std::string::npos) << result.err;
}

// The largest reduction is the dynamics' own: Output's make-up and the
// loudness gain, reported apart, do not hide it (it read 0.0 under +12 dB).
TEST_F(CliTest, TheLargestReductionIsTheDynamicsOwn) {
  writeFile("loud.wav", stereoSignal(44100), 2);
  for (const char* extra : {"--output 12", "--output 12 --loudness -16", "--preset vocal-leveling --loudness -16"}) {
    const Result result = run("render " + path("loud.wav") + " " + path("r.wav") + " --overwrite --json --threshold -30 " + extra);
    ASSERT_EQ(result.exitCode, 0) << extra << ": " << result.err;
    const size_t at = result.out.find("\"largest_gain_reduction_db\":");
    ASSERT_NE(at, std::string::npos) << result.out;
    EXPECT_LT(std::stod(result.out.substr(at + 28)), -3.0) << extra << ": " << result.out;
    EXPECT_NE(result.out.find("\"output_gain_db\":"), std::string::npos) << result.out;
  }
}

// Help and the version to a reader that stops early are no failure, as
// coreutils' are; other output to a closed pipe fails in one wording.
TEST_F(CliTest, AClosedPipeAfterHelpIsNoFailure) {
  const std::string closedReader = " | { exec 0<&-; sleep 0.5; }";
  for (const char* command : {"--help", "help render", "render --help", "--version"}) {
    const Result result = shell(std::string("set -o pipefail; $S ") + command + closedReader);
    EXPECT_EQ(result.exitCode, 0) << command << ": " << result.err;
    EXPECT_EQ(result.err, "") << command;
  }
  const Result info = shell("set -o pipefail; $S info" + closedReader);
  EXPECT_EQ(info.exitCode, 1);
  EXPECT_EQ(info.err, "sorvex: cannot write standard output: broken pipe\n");
}

// On a terminal a long render shows how far it is and how long it still
// takes, and a batch its files, each result on a line of its own; with
// --quiet, --json or standard error elsewhere, nothing of it. A FIFO fed
// slowly (as the key, or as an input) makes the render last; util-linux's
// script gives the terminal.
TEST_F(CliTest, ProgressOnATerminalAndNowhereElse) {
  if (std::system("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1)";
  writeFile("long.wav", stereoSignal(44100 * 30, 0.5f), 2);
  ASSERT_EQ(shell("mkdir -p $D/in && cp $D/long.wav $D/in/a.wav && cp $D/long.wav $D/in/b.wav").exitCode, 0);
  const std::string slowly = "{ head -c 500000 $D/long.wav; sleep 1.6; tail -c +500001 $D/long.wav; } > $D/slow.wav & ";
  auto onTerminal = [&](const std::string& command) {
    std::remove(path("slow.wav").c_str());
    EXPECT_EQ(mkfifo(path("slow.wav").c_str(), 0600), 0);
    return shell("script -qec \"" + slowly + command + "\" /dev/null").out;
  };
  const std::string erase = "\r\033[K";
  // The last progress line a render showed ("" when none).
  auto progressLine = [](const std::string& text) {
    const size_t start = text.rfind("rendering ");
    return start == std::string::npos ? std::string() : text.substr(start, text.find('\033', start) - start);
  };

  // Known length: the percentage, the speed and the time left; the summary
  // starts on a clean line.
  std::string out = onTerminal("$S render $D/long.wav $D/o.wav --overwrite --key $D/slow.wav");
  std::string line = progressLine(out);
  EXPECT_NE(line.find("% "), std::string::npos) << out;
  EXPECT_NE(line.find("x real time"), std::string::npos) << out;
  EXPECT_NE(line.find(" left"), std::string::npos) << out;
  EXPECT_NE(out.find(erase + "duration "), std::string::npos) << "the summary on a clean line: " << out;
  // A pipe of unknown length: the time processed instead.
  out = onTerminal("cat $D/slow.wav | $S render - $D/o.wav --overwrite");
  line = progressLine(out);
  EXPECT_NE(line.find("x real time"), std::string::npos) << out;
  EXPECT_EQ(line.find('%'), std::string::npos) << out;

  // A batch: every result line starts at the beginning of a line.
  out = onTerminal("$S render $D/slow.wav $D/in -o $D/out -j 1 --overwrite");
  EXPECT_NE(out.find("files done"), std::string::npos) << out;
  for (size_t at = out.find("rendered "); at != std::string::npos; at = out.find("rendered ", at + 1))
    EXPECT_TRUE(at == 0 || out[at - 1] == '\n' || out.compare(at - erase.size(), erase.size(), erase) == 0)
        << "a result after other text: " << out;

  // Nothing of it with --quiet, --json, or standard error not a terminal.
  for (const std::string& command :
       {std::string("$S render $D/long.wav $D/o.wav --overwrite --key $D/slow.wav -q"),
        std::string("$S render $D/long.wav $D/o.wav --overwrite --key $D/slow.wav --json"),
        std::string("$S render $D/long.wav $D/o.wav --overwrite --key $D/slow.wav 2>$D/err.txt")}) {
    out = onTerminal(command);
    EXPECT_EQ(out.find("rendering"), std::string::npos) << command << ": " << out;
    EXPECT_EQ(out.find("\033[K"), std::string::npos) << command;
  }
  EXPECT_EQ(slurp(path("err.txt")).find("rendering"), std::string::npos);
}

// A write the system refuses says why, and names the temporary file when
// that is what failed (before: "No Error."). A file-size limit stands in
// for a full disk; /dev/full is one.
TEST_F(CliTest, AWriteTheSystemRefusesSaysWhy) {
  writeFile("long.wav", stereoSignal(60000), 2);
  const std::pair<std::string, std::string> cases[] = {
      {"$S render -q $D/long.wav $D/o.wav", "cannot write " + path("o.wav") + ": file too large"},
      {"$S render -q $D/long.wav $D/o.flac", "cannot write " + path("o.flac") + ": file too large"},
      {"$S render -q $D/long.wav - --format wav > $D/o2.wav", "cannot write standard output: file too large"},
      {"$S render -q $D/long.wav - --format wav | cat > /dev/null",
       "cannot write the temporary file for standard output in /tmp: file too large"},
      {"$S render $D/long.wav $D/o3.wav --json", "file too large"},
  };
  for (const auto& [command, message] : cases) {
    const Result result = shell("set -o pipefail; trap \"\" XFSZ; ulimit -f 64; TMPDIR=/tmp " + command);
    EXPECT_NE(result.exitCode, 0) << command;
    EXPECT_NE((result.err + result.out).find(message), std::string::npos) << command << ": " << result.err << result.out;
    EXPECT_EQ((result.err + result.out).find("No Error"), std::string::npos) << command;
  }
  const Result full = shell("$S render -q $D/long.wav - --format wav > /dev/full");
  EXPECT_NE(full.err.find("cannot write standard output: no space left on device"), std::string::npos) << full.err;
}

// Batch outputs follow the user's umask exactly, as touch does, whatever the
// number of jobs creating files at once.
TEST_F(CliTest, BatchOutputsFollowTheUmaskOnEveryThread) {
  std::system(("mkdir -p '" + path("many") + "'").c_str());
  for (int i = 0; i < 600; ++i) writeFile("many/f" + std::to_string(i) + ".wav", std::vector<float>(64, 0.1f), 1);
  for (const char* mask : {"022", "077"}) {
    const Result result = shell(std::string("umask ") + mask + "; rm -rf $D/out; touch $D/touched; $S render $D/many -o $D/out -j 64 -q");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    struct stat touched;
    stat(path("touched").c_str(), &touched);
    int different = 0;
    for (int i = 0; i < 600; ++i) {
      struct stat made;
      stat(path("out/f" + std::to_string(i) + ".wav").c_str(), &made);
      different += (made.st_mode & 07777) != (touched.st_mode & 07777);
    }
    EXPECT_EQ(different, 0) << "umask " << mask << ": touch gives " << std::oct << (touched.st_mode & 07777);
    std::remove(path("touched").c_str());
  }
}

}  // namespace
