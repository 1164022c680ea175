/*
 * Checks how ModelRunner finds a model file, checks it, keeps a copy in the user's model folder
 * and runs it. The tests use tiny ONNX graphs written to a temporary folder, and point the runner
 * at them through an environment variable or the working directory. A load goes through stages,
 * and the start of lastError tells which one failed: "compilar: " for the check of the model,
 * "mover: " for putting the copy in place, "cargar: " for opening the copy; "predecir: " belongs
 * to a run. The folder's contents are compared by name, since a copy's name depends on the bytes
 * of its model.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

#include "Fixtures.h"
#include "OnnxGraphs.h"
#include "models/ModelRunner.h"
#include "support/Fnv1a.h"
#include "support/InputFile.h"

namespace fs = std::filesystem;
using ZunCore::ModelRunner;

namespace {

constexpr const char* kRunnerVariable = "ZUN_TEST_SCALE_MODEL";

// The instance the scale graph satisfies: c = a · b, all [1, 2, 4, 4].
ModelRunner::Instance scaleInstance(const std::string& prefix) {
  // The values go by position, so they must keep the order of the fields in Instance. The names
  // and shapes of inputs and outputs are what the model is checked against.
  return {"scale.onnx",
          kRunnerVariable,
          "assets/scale.onnx",
          prefix,
          "",
          {{"a", {1, 2, 4, 4}, {}}, {"b", {1, 2, 4, 4}, {}}},
          {"c"},
          {{1, 2, 4, 4}}};
}

// Gives a[i] = first + i and a constant b, so the scale graph must answer (first + i) · factor.
// The 32 values fill the shape 1 · 2 · 4 · 4.
std::vector<ModelRunner::Tensor> scaleInputs(float first, float factor) {
  std::vector<float> a(32);
  for (size_t i = 0; i < a.size(); ++i) a[i] = first + float(i);
  return {{"a", {1, 2, 4, 4}, a}, {"b", {1, 2, 4, 4}, std::vector<float>(32, factor)}};
}

// The name the checked copy of `model` takes: the prefix, the size and the FNV-1a of the bytes.
std::string copyName(const std::string& prefix, const fs::path& model) {
  const std::vector<uint8_t> bytes = ZunCore::InputFile::read(model, 1 << 24);
  uint64_t hash = ZunCore::Fnv1a::bytes(bytes.data(), bytes.size());
  std::string hex(16, '0');
  // Digits are written from the last place back, lowest four bits first, so a small hash keeps its
  // leading zeros: 0x2f ends in "2f" after fourteen zeros.
  for (int i = 15; i >= 0; --i, hash >>= 4) hex[size_t(i)] = "0123456789abcdef"[hash & 15];
  return prefix + std::to_string(bytes.size()) + "-" + hex + ".onnx";
}

// The entries of the user's model folder, by name.
std::vector<std::string> cacheEntries(const fs::path& dataHome) {
  std::vector<std::string> names;
  std::error_code error;
  // With an error code the iterator does not throw on a folder that is missing; the loop ends at
  // once and the list is empty, which is what a test of a failed load expects.
  for (const auto& entry : fs::directory_iterator(dataHome / "Zunvera" / "Modelos", error)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so the names are sorted before they are compared with a list.
  std::sort(names.begin(), names.end());
  return names;
}

// A temporary home for the user's data and a folder of graphs; the graphs are written once
// per test.
class ModelRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(graphs());
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
    // graphs.
    ASSERT_TRUE(zuntest::writeOnnxGraphs(graphs())) << "python3-onnx no pudo escribir los grafos";
  }
  fs::path graphs() const { return dir_ / "graphs"; }
  fs::path dataHome() const { return dir_ / "data"; }
  fs::path modelos() const { return dataHome() / "Zunvera" / "Modelos"; }

  // Must stay declared before data_, whose initialiser reads it: members are built in the order of
  // declaration.
  zuntest::TempDir dir_;
  zuntest::ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
  zuntest::ScopedEnv variable_{kRunnerVariable, std::nullopt};
};

// Runs in another working directory for the life of the object.
class RunnerWorkingDirectory {
 public:
  // The member is initialised before the body runs, so it holds the folder from before the change.
  // The working directory belongs to the whole process, so other threads see the change too.
  explicit RunnerWorkingDirectory(const fs::path& folder) : saved_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~RunnerWorkingDirectory() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

TEST_F(ModelRunnerTest, LooksForTheVariableThenTheWorkingDirectory) {
  const fs::path named = dir_ / "named.onnx";
  const fs::path work = dir_ / "work";
  fs::copy_file(graphs() / "scale.onnx", named);
  fs::create_directories(work / "assets");
  fs::copy_file(graphs() / "scale.onnx", work / "assets" / "scale.onnx");
  const fs::path empty = dir_ / "empty";
  fs::create_directories(empty);

  // The cases walk the search order: the file named by the variable, then the instance's relative
  // path under the working directory, then nothing. A variable that names a missing file does not
  // end the search.
  struct Case {
    const char* name;
    std::optional<std::string> variable;
    fs::path workingDirectory;
    std::optional<fs::path> expected;
  } cases[] = {
      {"the variable wins over the working directory", named.string(), work, named},
      {"a variable naming nothing falls through", (dir_ / "nothing.onnx").string(), work,
       work / "assets" / "scale.onnx"},
      {"no variable", std::nullopt, work, work / "assets" / "scale.onnx"},
      {"found nowhere", (dir_ / "nothing.onnx").string(), empty, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zuntest::ScopedEnv variable(kRunnerVariable, c.variable);
    // Variable and directory are both set before the runner exists and outlive it, so the lookup
    // gives the same answer whether it happens at construction or on the call.
    RunnerWorkingDirectory cd(c.workingDirectory);
    ModelRunner runner(scaleInstance("Scale-"));
    EXPECT_EQ(runner.packageURL(), c.expected);
    EXPECT_EQ(runner.available(), c.expected.has_value());
  }
}

TEST_F(ModelRunnerTest, ChecksOnceIntoTheModelFolderThenRuns) {
  const fs::path model = graphs() / "scale.onnx";
  ASSERT_TRUE(zuntest::setModificationSeconds(model, 1700000000));
  zuntest::ScopedEnv variable(kRunnerVariable, model.string());
  ModelRunner runner(scaleInstance("Scale-"));

  ASSERT_TRUE(runner.load()) << runner.lastError();
  // Exactly one entry also means that the check leaves no temporary file behind in the folder.
  EXPECT_EQ(cacheEntries(dataHome()), std::vector<std::string>{copyName("Scale-", model)});

  auto inputs = scaleInputs(1, 2);
  // NaN times 2 is still NaN inside the network, so the 0 expected at index 5 comes from the
  // runner's handling of the output. The neighbours keep their products: 1 · 2 = 2 at index 0 and
  // 32 · 2 = 64 at index 31.
  inputs[0].data[5] = std::numeric_limits<float>::quiet_NaN();
  const auto outputs = runner.run(inputs);
  ASSERT_TRUE(outputs) << runner.lastError();
  ASSERT_EQ(outputs->size(), 1u);
  const ModelRunner::Tensor& c = outputs->front();
  EXPECT_EQ(c.name, "c");
  EXPECT_EQ(c.shape, (std::vector<int64_t>{1, 2, 4, 4}));
  ASSERT_EQ(c.data.size(), 32u);
  EXPECT_FLOAT_EQ(c.data[0], 2);
  EXPECT_FLOAT_EQ(c.data[31], 64);
  EXPECT_EQ(c.data[5], 0) << "a NaN of the network reads as 0";

  // A tensor that does not fill its shape never reaches the network.
  auto wrong = scaleInputs(1, 2);
  // 31 values are left for a shape of 32.
  wrong[0].data.pop_back();
  EXPECT_FALSE(runner.run(wrong));
  EXPECT_TRUE(runner.lastError().starts_with("predecir: ")) << runner.lastError();
}

TEST_F(ModelRunnerTest, ANewCopyReplacesOnlyItsOwnPrefixesOlderCopies) {
  const fs::path model = graphs() / "scale.onnx";
  zuntest::ScopedEnv variable(kRunnerVariable, model.string());
  fs::create_directories(modelos());
  // These stand for copies of earlier models, one for each of two prefixes. Their size and hash
  // differ from those of the real model, so they count as older copies and not as the current one.
  for (const char* name :
       {"LaMa768-5-0000000000000000.onnx", "DenoiseR5II-5-0000000000000000.onnx"}) {
    zuntest::writeFile(modelos() / name, {'x'});
  }
  const std::string lama = copyName("LaMa768-", model), denoised = copyName("DenoiseR5II-", model);

  // Loading makes a new copy under its own prefix and removes the older one with that prefix; the
  // other tool's file must survive.
  ModelRunner inpainting(scaleInstance("LaMa768-"));
  ASSERT_TRUE(inpainting.load()) << inpainting.lastError();
  EXPECT_EQ(cacheEntries(dataHome()),
            (std::vector<std::string>{"DenoiseR5II-5-0000000000000000.onnx", lama}));

  ModelRunner denoise(scaleInstance("DenoiseR5II-"));
  ASSERT_TRUE(denoise.load()) << denoise.lastError();
  EXPECT_EQ(cacheEntries(dataHome()), (std::vector<std::string>{denoised, lama}));

  // A copy already in place is loaded as it is, and the older ones stay.
  zuntest::writeFile(modelos() / "LaMa768-3-0000000000000000.onnx", {'x'});
  // Removal goes with making a new copy. Here the right copy exists already, so nothing is made
  // and the stale file written above remains.
  ModelRunner again(scaleInstance("LaMa768-"));
  ASSERT_TRUE(again.load()) << again.lastError();
  std::vector<std::string> kept{denoised, "LaMa768-3-0000000000000000.onnx", lama};
  // Whether the stale name sorts before the current one depends on the digits of the model's size,
  // so the expected list is sorted as well.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(cacheEntries(dataHome()), kept);
  EXPECT_TRUE(again.run(scaleInputs(0, 1)));
}

// The copy is named by the model's bytes: another model of the same size, written in the same
// second in the same place, is checked and run itself, never served by the first one's copy.
TEST_F(ModelRunnerTest, AnotherModelOfTheSameSizeAndSecondGetsItsOwnCopy) {
  const fs::path model = dir_ / "model.onnx";
  // The test needs equal sizes: otherwise the size in the name would tell the copies apart and the
  // hash would not be tested.
  ASSERT_EQ(fs::file_size(graphs() / "scale.onnx"), fs::file_size(graphs() / "plus_.onnx"));
  zuntest::ScopedEnv variable(kRunnerVariable, model.string());
  struct Case {
    const char* graph;
    float expected;  // c[0] for a = 3, b = 2
  } cases[] = {{"scale.onnx", 6}, {"plus_.onnx", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.graph);
    fs::copy_file(graphs() / c.graph, model, fs::copy_options::overwrite_existing);
    // Set after the copy, because writing the file changes its time. Path, size and time now agree
    // in both cases, and only the bytes differ.
    ASSERT_TRUE(zuntest::setModificationSeconds(model, 1700000000));
    ModelRunner runner(scaleInstance("Scale-"));
    // There is no load() before this, so run() has to load the model itself. The graphs give 3 · 2
    // = 6 and 3 + 2 = 5, which shows whose network answered.
    const auto outputs = runner.run(scaleInputs(3, 2));
    ASSERT_TRUE(outputs) << runner.lastError();
    EXPECT_FLOAT_EQ(outputs->front().data[0], c.expected);
    // The second model's copy has taken the place of the first one's, as both have the same
    // prefix.
    EXPECT_EQ(cacheEntries(dataHome()), std::vector<std::string>{copyName("Scale-", model)});
  }
}

TEST_F(ModelRunnerTest, TwoThreadsShareOneCheckAndOneNetwork) {
  const fs::path model = graphs() / "scale.onnx";
  zuntest::ScopedEnv variable(kRunnerVariable, model.string());
  ModelRunner runner(scaleInstance("Scale-"));

  // Each thread runs its own factor many times: a forward interleaved with the other
  // thread's inputs would give a wrong product.
  std::array<bool, 2> right{true, true};
  // Each thread writes its own element of the array, which needs no lock; the packed bits of a
  // std::vector<bool> would. The results are read after both joins.
  auto work = [&](size_t which) {
    const float factor = float(which + 2);
    for (int round = 0; round < 50; ++round) {
      // Nothing was loaded beforehand, so the first calls of both threads may meet in the loading
      // as well as in the runs.
      const auto outputs = runner.run(scaleInputs(float(round), factor));
      // Exact comparison holds because the products are small whole numbers, at most (49 + 3) · 3
      // = 156.
      if (!outputs || outputs->front().data[3] != (float(round) + 3) * factor) right[which] = false;
    }
  };
  std::thread first(work, 0);
  std::thread second(work, 1);
  first.join();
  second.join();

  EXPECT_TRUE(right[0] && right[1]) << runner.lastError();
  EXPECT_EQ(cacheEntries(dataHome()), std::vector<std::string>{copyName("Scale-", model)});
  EXPECT_EQ(runner.lastError(), "");
}

TEST_F(ModelRunnerTest, AModelThatDoesNotFitFailsWithItsReasonEveryTime) {
  struct Case {
    const char* name;
    const char* graph;  // none: a file of bytes that is no model
    // May be empty, for cases where the file alone is at fault; it is tested before the call,
    // since calling an empty std::function throws.
    std::function<void(ModelRunner::Instance&)> change;
    const char* expected;  // the start of lastError
  } cases[] = {
      {"not a model", nullptr, nullptr, "compilar: "},
      {"another input name", "renamed.onnx", nullptr, "compilar: la red no tiene la entrada «a»"},
      {"another input shape", "conv.onnx", nullptr, "compilar: "},
      {"another output shape", "scale.onnx",
       [](ModelRunner::Instance& i) {
         // The graph itself is good; the instance asks for another shape, and the message must
         // name both the shape found and the one expected.
         i.outputShapes = {{1, 2, 2, 2}};
       },
       "compilar: la salida «c» mide [1, 2, 4, 4] y se esperaba [1, 2, 2, 2]"},
      {"another output name", "scale.onnx", [](ModelRunner::Instance& i) { i.outputs = {"d"}; },
       "compilar: la red no tiene la salida «d»"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path model = dir_ / "model.onnx";
    if (c.graph) {
      fs::copy_file(graphs() / c.graph, model, fs::copy_options::overwrite_existing);
    } else {
      zuntest::writeFile(model, {'n', 'o', ' ', 'e', 's'});
    }
    zuntest::ScopedEnv variable(kRunnerVariable, model.string());
    ModelRunner::Instance instance = scaleInstance("Scale-");
    if (c.change) c.change(instance);
    ModelRunner runner(instance);
    EXPECT_TRUE(runner.available()) << "found, not yet tried";
    // The message is cleared before each attempt, so the second one has to report the reason again
    // and cannot pass on text left by the first.
    for (int attempt = 0; attempt < 2; ++attempt) {
      runner.setLastError("");
      EXPECT_FALSE(runner.load());
      EXPECT_TRUE(runner.lastError().starts_with(c.expected)) << runner.lastError();
      EXPECT_FALSE(runner.available()) << "a model that does not load is no model";
    }
    // A run after a failed load must fail too and not reach a half-prepared network.
    EXPECT_FALSE(runner.run(scaleInputs(0, 1)));
    EXPECT_TRUE(cacheEntries(dataHome()).empty()) << "nothing unchecked is kept";
  }
}

TEST_F(ModelRunnerTest, AModelThatFailedIsMissingUntilItsFileChanges) {
  const fs::path model = dir_ / "model.onnx";
  zuntest::writeFile(model, {'n', 'o', ' ', 'e', 's'});
  zuntest::ScopedEnv variable(kRunnerVariable, model.string());
  ModelRunner runner(scaleInstance("Scale-"));
  EXPECT_FALSE(runner.load());
  EXPECT_FALSE(runner.available());

  // The runner, the variable and the path stay the same, so the changed file alone must make the
  // runner forget the failure. available() is asked before load() to show that no new load is
  // needed for that.
  fs::copy_file(graphs() / "scale.onnx", model, fs::copy_options::overwrite_existing);
  EXPECT_TRUE(runner.available());
  EXPECT_TRUE(runner.load()) << runner.lastError();
  EXPECT_TRUE(runner.available());
}

TEST_F(ModelRunnerTest, ABrokenCopyOrFolderFailsToLoadOrMove) {
  const fs::path model = graphs() / "scale.onnx";
  zuntest::ScopedEnv variable(kRunnerVariable, model.string());

  fs::create_directories(modelos());
  // The name is the right one for this model, so the file is taken as the checked copy and the
  // failure comes at "cargar: ". The good original does not make the model available again.
  zuntest::writeFile(modelos() / copyName("Scale-", model), {'x'});
  ModelRunner broken(scaleInstance("Scale-"));
  EXPECT_FALSE(broken.load());
  EXPECT_TRUE(broken.lastError().starts_with("cargar: ")) << broken.lastError();
  EXPECT_FALSE(broken.available());

  // The folder has to go first so that a plain file can take its name. The model then passes its
  // check, and the failure comes when the copy is put in place.
  fs::remove_all(modelos());
  zuntest::writeFile(modelos(), {'x'});  // a file where the folder goes
  ModelRunner unmovable(scaleInstance("Scale-"));
  EXPECT_FALSE(unmovable.load());
  EXPECT_TRUE(unmovable.lastError().starts_with("mover: ")) << unmovable.lastError();
}

TEST_F(ModelRunnerTest, AMissingModelSaysSoOnlyWhereTheToolAsks) {
  zuntest::ScopedEnv variable(kRunnerVariable, (dir_ / "nothing.onnx").string());
  // The test's folder has no "assets" in it, so the search by working directory finds nothing
  // either.
  RunnerWorkingDirectory cd(dir_.path());

  ModelRunner::Instance told = scaleInstance("Scale-");
  told.missingError = "no encuentro scale.onnx";
  ModelRunner saying(told);
  EXPECT_FALSE(saying.load());
  EXPECT_EQ(saying.lastError(), "no encuentro scale.onnx");

  ModelRunner quiet(scaleInstance("Scale-"));
  // Text from an earlier failure is set on purpose: without a missingError, neither load() nor
  // run() may replace or clear it when the model is not found.
  quiet.setLastError("predecir: antes");
  EXPECT_FALSE(quiet.load());
  EXPECT_FALSE(quiet.run(scaleInputs(0, 1)));
  EXPECT_EQ(quiet.lastError(), "predecir: antes");
}

}  // namespace
