#include "faces/FaceEngine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "raw/RawFile.h"
#include "support/FaceServers.h"
#include "support/Fixtures.h"
#include "support/Json.h"

namespace fs = std::filesystem;
using ZunCore::CatalogImage;
using ZunCore::FaceEngine;
using ZunCore::json;

namespace {

using namespace std::chrono_literals;

constexpr const char* kEngineMissing = "falta python o el script del motor de caras";
constexpr const char* kEngineNoPong = "el motor no respondió al ping";

json planOf(json replies) {
  return {{"replies", std::move(replies)}};
}

json out(const std::string& text) {
  return {{"out", text}};
}

const json kPong = json::array({out("{\"pong\":true}\n")});

// A face object as the server writes it, the bbox given.
std::string faceText(const std::string& bbox) {
  return R"({"bbox":)" + bbox + R"(,"alto":0.4,"score":0.9,"nitidez":31.5,"emb":[0.6,-0.8]})";
}

CatalogImage photoWithFull() {
  CatalogImage image;
  image.path = "/fotos/IMG_0001.CR3";
  image.meta.orientation = 6;
  image.meta.full = ZunCore::JPEGLocation{1000, 5000, 6000, 4000};
  image.meta.preview = ZunCore::JPEGLocation{200, 300, 1620, 1080};
  return image;
}

// An engine on the planned stand-in, its standard error caught.
struct PlannedEngine {
  zuntest::TempDir dir;
  std::mutex lock;
  std::string errors;
  std::unique_ptr<FaceEngine> engine;

  explicit PlannedEngine(const json& plan, std::chrono::milliseconds detectTimeout = 20s,
                         std::chrono::milliseconds pingTimeout = 20s) {
    FaceEngine::Options options;
    options.script = zuntest::fakeFaceServer(dir.path(), plan);
    options.detectTimeout = detectTimeout;
    options.pingTimeout = pingTimeout;
    options.errorSink = [this](std::string_view text) {
      std::lock_guard guard(lock);
      errors.append(text);
    };
    engine = std::make_unique<FaceEngine>(options);
  }

  std::vector<json> requests() const {
    std::vector<json> list;
    for (const std::string& line : zuntest::fakeFaceServerLog(dir.path()))
      list.push_back(json::parse(line));
    return list;
  }
};

// --- decoding one reply line ---------------------------------------------------------------

TEST(FaceEngineDecode, AcceptsOnlyRepliesOfTheExpectedShape) {
  struct Case {
    const char* what;
    std::string line;
    bool decodes;
  };
  const std::string big(4097, '0');
  std::string emb4096 = "[0";
  for (int i = 1; i < 4096; ++i) emb4096 += ",0";
  emb4096 += "]";
  std::string emb4097 = emb4096.substr(0, emb4096.size() - 1) + ",0]";
  const auto withEmb = [](const std::string& emb) {
    return R"({"faces":[{"bbox":[0.1,0.2,0.3,0.4],"alto":0.2,"score":1,"nitidez":20,"emb":)" + emb +
           "}]}";
  };
  for (const Case& c : {
           Case{"one face", R"({"id":3,"w":10,"h":20,"faces":[)" + faceText("[0,0,1,1]") + "]}",
                true},
           Case{"no faces", R"({"faces":[]})", true},
           Case{"only an error", R"({"error":"no es un JPEG"})", true},
           Case{"pong with other keys", R"({"pong":true,"version":2})", true},
           Case{"escaped solidus and unknown keys", R"({"faces":[],"note":"a\/b"})", true},
           Case{"4096 embedding values", withEmb(emb4096), true},
           Case{"4097 embedding values", withEmb(emb4097), false},
           Case{"a face without nitidez",
                R"({"faces":[{"bbox":[0,0,1,1],"alto":0.2,"score":1,"emb":[]}]})", false},
           Case{"alto as text",
                R"({"faces":[{"bbox":[0,0,1,1],"alto":"0.2","score":1,"nitidez":3,"emb":[]}]})",
                false},
           Case{"embedding value as text", withEmb(R"([0.5,"x"])"), false},
           Case{"embedding value beyond a float", withEmb("[1e39]"), false},
           Case{"number beyond a double", withEmb("[1e400]"), false},
           Case{"number beyond a double under an unknown key", R"({"faces":[],"x":-1e400})", false},
           Case{"three bbox edges", R"({"faces":[)" + faceText("[0,0,1]") + "]}", false},
           Case{"five bbox edges", R"({"faces":[)" + faceText("[0,0,1,1,1]") + "]}", false},
           Case{"bbox beyond the picture", R"({"faces":[)" + faceText("[0,0,1.5,1]") + "]}", false},
           Case{"bbox negative", R"({"faces":[)" + faceText("[-0.1,0,1,1]") + "]}", false},
           Case{"bbox left after right", R"({"faces":[)" + faceText("[0.6,0,0.5,1]") + "]}", false},
           Case{"bbox empty height", R"({"faces":[)" + faceText("[0,0.5,1,0.5]") + "]}", false},
           Case{"bbox edge as text", R"({"faces":[)" + faceText(R"([0,0,1,"1"])") + "]}", false},
           Case{"faces not a list", R"({"faces":{}})", false},
           Case{"id not an integer", R"({"id":1.5,"faces":[]})", false},
           Case{"pong as text", R"({"pong":"yes"})", false},
           Case{"not an object", R"([{"faces":[]}])", false},
           Case{"not JSON", "faces", false},
           Case{"NaN", R"({"faces":[],"w":NaN})", false},
           Case{"empty", "", false},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FaceEngine::decode(c.line).has_value(), c.decodes);
  }
}

TEST(FaceEngineDecode, KeepsEveryFieldOfAFace) {
  const auto r = FaceEngine::decode(R"({"id":3,"w":10,"h":20,"faces":[)" +
                                    faceText("[0.25,0,0.5,0.75]") + "]}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, 3);
  EXPECT_EQ(r->w, 10);
  EXPECT_EQ(r->h, 20);
  EXPECT_FALSE(r->pong);
  ASSERT_TRUE(r->faces);
  ASSERT_EQ(r->faces->size(), 1u);
  EXPECT_EQ(r->faces->front(),
            (FaceEngine::DetectedFace{{0.25, 0, 0.5, 0.75}, 0.4, 0.9, 31.5, {0.6f, -0.8f}}));
}

// --- the exchange with a server ------------------------------------------------------------

TEST(FaceEngineExchange, RepliesAsTheServerSendsThem) {
  struct Case {
    const char* what;
    json detectionReply;          // actions answering the first detection request
    std::optional<size_t> faces;  // faces of the result; none: no result
  };
  const std::string oneFace = R"({"id":1,"faces":[)" + faceText("[0,0,1,1]") + "]}\n";
  for (const Case& c : {
           Case{"one face", json::array({out(oneFace)}), 1},
           Case{"empty faces", json::array({out("{\"id\":1,\"faces\":[]}\n")}), 0},
           Case{"split over reads",
                json::array({out(oneFace.substr(0, 20)), json{{"sleep", 0.1}},
                             out(oneFace.substr(20, 30)), json{{"sleep", 0.1}},
                             out(oneFace.substr(50))}),
                1},
           Case{"a face without nitidez",
                json::array(
                    {out(R"({"id":1,"faces":[{"bbox":[0,0,1,1],"alto":1,"score":1,"emb":[]}]})"
                         "\n")}),
                std::nullopt},
           Case{"a bad bbox",
                json::array({out(R"({"id":1,"faces":[)" + faceText("[0.5,0,0.4,1]") + "]}\n")}),
                std::nullopt},
           Case{"not JSON", json::array({out("no\n")}), std::nullopt},
           Case{"exit mid-reply", json::array({out(R"({"faces":[)"), json{{"exit", 0}}}),
                std::nullopt},
           Case{"reply line over 16 MiB",
                json::array({out(std::string(size_t{17} << 20, ' ') + "{\"faces\":[]}\n")}),
                std::nullopt},
       }) {
    SCOPED_TRACE(c.what);
    PlannedEngine planned(planOf(json::array({kPong, c.detectionReply})));
    ASSERT_TRUE(planned.engine->start());

    const auto reply = planned.engine->detect(photoWithFull());

    ASSERT_EQ(reply.has_value() && reply->faces, c.faces.has_value());
    if (c.faces) {
      EXPECT_EQ(reply->faces->size(), *c.faces);
    }
  }
}

TEST(FaceEngineExchange, AReplyWithoutFacesIsAResponseWithoutThem) {
  PlannedEngine planned(
      planOf(json::array({kPong, json::array({out("{\"id\":1,\"error\":\"roto\"}\n")})})));
  ASSERT_TRUE(planned.engine->start());

  const auto reply = planned.engine->detect(photoWithFull());

  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->faces);
  EXPECT_EQ(reply->error, "roto");
}

// A reply is taken only for the request it names: a line without an id, or naming a request
// never made, would store faces under the wrong photo. The server is ended then, and a new one
// answers in step.
TEST(FaceEngineExchange, AReplyIsTakenOnlyForItsOwnRequest) {
  struct Case {
    const char* what;
    std::string lines;             // written in answer to the first detection (id 1)
    std::optional<int64_t> first;  // the id taken for it; none: no answer
  };
  for (const Case& c : {
           Case{"its own", "{\"id\":1,\"faces\":[]}\n", 1},
           Case{"another request's", "{\"id\":77,\"faces\":[]}\n", std::nullopt},
           Case{"without an id", "{\"faces\":[]}\n", std::nullopt},
           Case{"an error without an id", "{\"error\":\"roto\"}\n", std::nullopt},
       }) {
    SCOPED_TRACE(c.what);
    PlannedEngine planned(planOf(json::array({kPong, json::array({out(c.lines)})})));
    ASSERT_TRUE(planned.engine->start());

    const auto first = planned.engine->detect(photoWithFull());
    ASSERT_EQ(first.has_value(), c.first.has_value());
    if (c.first) {
      EXPECT_EQ(first->id, c.first);
    }

    // The next request is answered by its own reply, whatever came before (a new server, after
    // a reply out of step, answers past the plan with the id it is asked).
    ASSERT_TRUE(planned.engine->start());
    const auto second = planned.engine->detect(photoWithFull());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id, 2);
  }
}

// A server that writes more than it is asked for: what it wrote before a request is no reply
// to it, even when it names that request's id, and a copy of an earlier reply that comes after
// the request is passed over. Each photo gets its own reply, from the same server.
TEST(FaceEngineExchange, LinesNobodyAskedForAnswerNoRequest) {
  const json oneFace = json::parse("[" + faceText("[0,0,1,1]") + "]");
  const json own{{"idOffset", 0}};
  struct Case {
    const char* what;
    json firstAnswer;  // the actions answering the first detection (id 1)
  };
  for (const Case& c : {
           Case{"an extra reply naming the next request",
                json::array({json{{"replies", {own, {{"idOffset", 1}, {"faces", oneFace}}}}}})},
           Case{"the reply twice", json::array({json{{"replies", {own, own}}}})},
           Case{"a line that is no reply", json::array({out("{\"id\":1,\"faces\":[]}\nhola\n")})},
           Case{"a copy of the reply, late",
                json::array({json{{"replies", {own}}}, json{{"sleep", 0.3}},
                             json{{"replies", {{{"idOffset", 0}, {"faces", oneFace}}}}}})},
       }) {
    SCOPED_TRACE(c.what);
    PlannedEngine planned(planOf(json::array({kPong, c.firstAnswer})));
    ASSERT_TRUE(planned.engine->start());

    const auto first = planned.engine->detect(photoWithFull());
    ASSERT_TRUE(first && first->faces);
    EXPECT_EQ(first->id, 1);
    EXPECT_TRUE(first->faces->empty());
    // Past the plan the server answers with the id it is asked and no faces.
    const auto second = planned.engine->detect(photoWithFull());
    ASSERT_TRUE(second && second->faces);
    EXPECT_EQ(second->id, 2);
    EXPECT_TRUE(second->faces->empty()) << "the second photo took faces of another reply";
    EXPECT_EQ(planned.engine->lastDetectFailure(), std::nullopt);
    // No restart: one ping, two requests.
    EXPECT_EQ(planned.requests().size(), 3u);
  }
}

TEST(FaceEngineExchange, RequestsCarryThePhotosJpegAndIdsThatNeverRestart) {
  // The server ends on the second detection without answering; a new one takes over.
  PlannedEngine planned(planOf(json::array(
      {kPong, json::array({out("{\"id\":1,\"faces\":[]}\n")}), json::array({json{{"exit", 0}}})})));
  ASSERT_TRUE(planned.engine->start());
  CatalogImage onlyPreview = photoWithFull();
  onlyPreview.meta.full.reset();
  // An orientation no EXIF reader gives travels as the picture as stored.
  onlyPreview.meta.orientation = 0;
  CatalogImage neither = onlyPreview;
  neither.meta.preview.reset();

  EXPECT_TRUE(planned.engine->detect(photoWithFull()));
  EXPECT_FALSE(planned.engine->detect(neither));
  EXPECT_FALSE(planned.engine->detect(onlyPreview));
  ASSERT_TRUE(planned.engine->start());
  EXPECT_TRUE(planned.engine->detect(onlyPreview));

  const auto request = [](int64_t id, int64_t offset, int64_t size, int64_t orientation) {
    return json{{"id", id},
                {"file", "/fotos/IMG_0001.CR3"},
                {"offset", offset},
                {"size", size},
                {"orientation", orientation}};
  };
  // The photo without a JPEG took no id: it never reached the server.
  EXPECT_EQ(planned.requests(), (std::vector<json>{json{{"ping", true}}, request(1, 1000, 5000, 6),
                                                   request(2, 200, 300, 1), json{{"ping", true}},
                                                   request(3, 200, 300, 1)}));
}

// TMPDIR pointed at a fresh folder for the life of the object.
struct EngineTemporaryFolder {
  zuntest::TempDir dir;
  std::optional<std::string> saved;
  EngineTemporaryFolder() {
    if (const char* v = std::getenv("TMPDIR")) saved = v;
    ::setenv("TMPDIR", dir.path().c_str(), 1);
  }
  ~EngineTemporaryFolder() {
    if (saved)
      ::setenv("TMPDIR", saved->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  // No picture handed to the server is left in it.
  bool empty() const {
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      if (entry.path().filename().string().rfind("zunvera-caras-", 0) == 0) return false;
    }
    return true;
  }
};

// A PNG, TIFF or HEIC holds no JPEG stream for the server: it travels decoded, upright, as a
// JPEG in a temporary file of its own that is gone once the server has answered.
TEST(FaceEngineExchange, RenderedFilesThatAreNoJpegTravelAsATemporaryJpeg) {
  ZUN_REQUIRE_FIXTURES();
  EngineTemporaryFolder temporary;
  PlannedEngine planned(planOf(json::array({kPong})));
  const fs::path photos = planned.dir / "fotos";
  fs::create_directories(photos);
  struct Case {
    const char* fixture;
    const char* name;
    bool sentAsItIs;
  };
  const Case cases[] = {
      {"faces/astronaut.png", "astronaut.png", false},
      {"tiff/canon-eos-6d_photoshop-lzw_example.tif", "foto.tif", false},
      {"heif/iphone-xr_IMG_3578.heic", "foto.heic", false},
      {"jpeg/canon-eos-20d_downscaled.jpg", "foto.jpg", true},
  };
  ASSERT_TRUE(planned.engine->start());
  for (const Case& c : cases) {
    zuntest::linkFixture(c.fixture, photos / c.name);
    CatalogImage image;
    image.path = (photos / c.name).string();
    image.meta = ZunCore::RawFile::readMeta(image.path);
    EXPECT_TRUE(planned.engine->detect(image)) << c.name;
    EXPECT_TRUE(temporary.empty()) << c.name;
  }
  // A PNG that does not decode never reaches the server.
  std::ofstream(photos / "roto.png", std::ios::binary) << "\x89PNG no soy una imagen";
  CatalogImage broken;
  broken.path = (photos / "roto.png").string();
  broken.meta.full = ZunCore::JPEGLocation{0, 22, 0, 0};
  EXPECT_FALSE(planned.engine->detect(broken));
  EXPECT_TRUE(temporary.empty());

  const std::vector<json> requests = planned.requests();
  ASSERT_EQ(requests.size(), 1 + std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const json& r = requests[i + 1];
    const fs::path file = r.at("file").get<std::string>();
    SCOPED_TRACE(cases[i].name);
    if (cases[i].sentAsItIs) {
      EXPECT_EQ(file, photos / cases[i].name);
      continue;
    }
    EXPECT_EQ(file.parent_path(), temporary.dir.path());
    EXPECT_EQ(file.extension(), ".jpg");
    EXPECT_EQ(r.at("offset"), 0);
    EXPECT_GT(r.at("size").get<int64_t>(), 0);
    EXPECT_EQ(r.at("orientation"), 1);
  }
}

TEST(FaceEngineExchange, ASilentServerIsEndedAndItsLateLineAnswersNothing) {
  // The first detection is answered too late; the second server answers at once.
  PlannedEngine planned(
      planOf(json::array(
          {kPong, json::array({json{{"sleep", 30}}, out("{\"id\":1,\"faces\":[]}\n")})})),
      300ms);
  ASSERT_TRUE(planned.engine->start());

  EXPECT_FALSE(planned.engine->detect(photoWithFull()));
  // Ended by the timeout: nothing is written to it any more.
  EXPECT_FALSE(planned.engine->detect(photoWithFull()));
  ASSERT_TRUE(planned.engine->start());
  const auto reply = planned.engine->detect(photoWithFull());

  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id, 3);
  const std::vector<json> requests = planned.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2], json({{"ping", true}}));
}

// Why a detection got nothing, as the run stores it: the server's fault has a reason, a photo
// that gave nothing to send or an answer that came has none.
TEST(FaceEngineExchange, ADetectionTellsWhenTheServerFailedIt) {
  struct Case {
    const char* what;
    json detectionReply;
    bool picture;
    std::optional<std::string> failure;
  };
  for (const Case& c : {
           Case{"answered", json::array({out("{\"id\":1,\"faces\":[]}\n")}), true, std::nullopt},
           Case{"answered with an error", json::array({out("{\"id\":1,\"error\":\"roto\"}\n")}),
                true, std::nullopt},
           Case{"no picture to send", json::array(), false, std::nullopt},
           Case{"exits", json::array({json{{"exit", 1}}}), true, "el detector de caras se detuvo"},
           Case{"stalls", json::array({json{{"sleep", 30}}}), true,
                "el detector de caras no respondió a tiempo"},
           Case{"not JSON", json::array({out("no\n")}), true,
                "el detector de caras dio una respuesta ilegible"},
           Case{"another request's id", json::array({out("{\"id\":9,\"faces\":[]}\n")}), true,
                "el detector de caras dio una respuesta ilegible"},
       }) {
    SCOPED_TRACE(c.what);
    PlannedEngine planned(planOf(json::array({kPong, c.detectionReply})), 300ms);
    ASSERT_TRUE(planned.engine->start());
    CatalogImage photo = photoWithFull();
    if (!c.picture) photo.meta.full.reset(), photo.meta.preview.reset();

    planned.engine->detect(photo);

    EXPECT_EQ(planned.engine->lastDetectFailure(), c.failure);
  }
}

// --- what the server leaves behind -----------------------------------------------------------

// Whether the process runs; a zombie waiting for its reaper has ended.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t name = text.rfind(')');
  if (name == std::string::npos || name + 2 >= text.size()) return false;
  const char state = text[name + 2];
  return state != 'Z' && state != 'X';
}

pid_t pidIn(const fs::path& file) {
  std::ifstream in(file);
  pid_t pid = -1;
  in >> pid;
  return pid;
}

bool ended(pid_t pid) {
  for (int i = 0; i < 500 && alive(pid); ++i) std::this_thread::sleep_for(10ms);
  return !alive(pid);
}

// A child the server started holds its output and error pipes for minutes: neither a detection
// nor dropping the engine may wait for it, and a child of the server's own group goes with it.
TEST(FaceEngineServerGroup, AChildHoldingThePipesNeitherBlocksNorOutlivesTheServer) {
  struct Case {
    const char* what;
    bool ownSession;   // the child left the server's group: it cannot be ended with it
    bool onDetection;  // started while answering a detection, the server exiting at once
  };
  for (const Case& c : {
           Case{"server exits during a detection", false, true},
           Case{"child outside the group, server exits during a detection", true, true},
           Case{"engine dropped while the server runs", false, false},
           Case{"child outside the group, engine dropped", true, false},
       }) {
    SCOPED_TRACE(c.what);
    zuntest::TempDir pids;
    const fs::path pidFile = pids / "child.pid";
    const json child{{"child", 300}, {"pidFile", pidFile.string()}, {"ownSession", c.ownSession}};
    const json plan = c.onDetection
                          ? planOf(json::array({kPong, json::array({child, json{{"exit", 0}}})}))
                          : json{{"start", json::array({child})}};
    auto planned = std::make_unique<PlannedEngine>(plan);
    ASSERT_TRUE(planned->engine->start());

    // Guarded: a client that waits for the child would hold the test for five minutes.
    auto call = std::async(std::launch::async, [&] {
      if (c.onDetection) {
        EXPECT_FALSE(planned->engine->detect(photoWithFull()));
        EXPECT_EQ(planned->engine->lastDetectFailure(), "el detector de caras se detuvo");
      } else {
        planned.reset();
      }
    });
    const bool returned = call.wait_for(30s) == std::future_status::ready;
    const pid_t pid = pidIn(pidFile);
    ASSERT_GT(pid, 0);
    if (!returned || c.ownSession) ::kill(pid, SIGKILL);
    call.get();
    EXPECT_TRUE(returned) << "the call waited for the server's child";
    if (!c.ownSession) {
      EXPECT_TRUE(ended(pid)) << "the server's child outlived it";
    }

    // A new server answers after the old one's group has gone.
    if (planned) {
      ASSERT_TRUE(planned->engine->start());
      EXPECT_TRUE(planned->engine->detect(photoWithFull()));
    }
  }
}

// --- starting ------------------------------------------------------------------------------

TEST(FaceEngineStart, FailsWithTheReasonTheWorkflowShows) {
  zuntest::TempDir dir;
  const fs::path notExecutable = dir / "python-sin-permiso";
  std::ofstream(notExecutable) << "#!/bin/sh\n";
  const fs::path notAProgram = dir / "python-roto";
  std::ofstream(notAProgram) << "esto no es un programa\n";
  fs::permissions(notAProgram, fs::perms::owner_all);
  const fs::path script = zuntest::fakeFaceServer(dir.path(), json::object());

  struct Case {
    const char* what;
    fs::path python;
    fs::path script;
    std::string error;  // a prefix of lastError()
  };
  for (const Case& c : {
           Case{"script missing", "/usr/bin/python3", dir / "no-existe.py", kEngineMissing},
           Case{"script is a folder", "/usr/bin/python3", dir.path(), kEngineMissing},
           Case{"interpreter missing", dir / "no-existe", script, kEngineMissing},
           Case{"interpreter not executable", notExecutable, script, kEngineMissing},
           Case{"interpreter is a folder", dir.path(), script, kEngineMissing},
           Case{"launch refused", notAProgram, script, "no pude lanzar el motor: "},
       }) {
    SCOPED_TRACE(c.what);
    FaceEngine::Options options;
    options.python = c.python;
    options.script = c.script;
    FaceEngine engine(options);

    EXPECT_FALSE(engine.start());
    EXPECT_TRUE(engine.lastError().starts_with(c.error)) << engine.lastError();
    EXPECT_NE(engine.lastError(), "no pude lanzar el motor: ");
  }
  EXPECT_FALSE(fs::exists(dir / "requests.log"));
}

TEST(FaceEngineStart, NoPongFailsAndTheRunningServerIsKept) {
  for (const json& reply : {json::array({out("{\"pong\":false}\n")}), json::array({out("{}\n")}),
                            json::array({out("pong\n")})}) {
    SCOPED_TRACE(reply.dump());
    PlannedEngine planned(planOf(json::array({reply})));

    EXPECT_FALSE(planned.engine->start());
    EXPECT_EQ(planned.engine->lastError(), kEngineNoPong);
    EXPECT_TRUE(planned.engine->start());
    EXPECT_EQ(planned.requests().size(), 1u);
  }
}

TEST(FaceEngineStart, ASilentPingEndsTheServer) {
  // The same time limit applies to the second server's ping: long enough for Python to start.
  PlannedEngine planned(planOf(json::array({json::array({json{{"sleep", 30}}})})), 20s, 3s);

  EXPECT_FALSE(planned.engine->start());
  EXPECT_EQ(planned.engine->lastError(), kEngineNoPong);
  // A new server, whose ping is answered by default.
  EXPECT_TRUE(planned.engine->start());
  EXPECT_EQ(planned.requests().size(), 2u);
}

TEST(FaceEngineExchange, WritingToAServerThatStoppedReadingFailsWithoutEndingTheProgram) {
  // It stops reading before it answers the ping, then stays: the detection's write fails with
  // EPIPE, and SIGPIPE must not end the test.
  PlannedEngine planned(planOf(json::array(
      {json::array({json{{"closeInput", true}}, out("{\"pong\":true}\n"), json{{"sleep", 30}}})})));
  ASSERT_TRUE(planned.engine->start());

  EXPECT_FALSE(planned.engine->detect(photoWithFull()));
  EXPECT_EQ(planned.requests().size(), 1u);
}

TEST(FaceEngineStart, ServerErrorsReachTheSinkBehindThePrefixWithCharactersWhole) {
  // "ñ" arrives in two reads; a chunk that is not UTF-8 is dropped.
  // The pauses let each write be read on its own; the longer ones keep the bad chunk apart
  // from its neighbours, which it would otherwise take down with it.
  const json pause{{"sleep", 0.2}};
  const json longPause{{"sleep", 0.6}};
  const json plan{
      {"start", json::array({json{{"err", "686f6c610a"}}, pause, json{{"err", "c3"}}, pause,
                             json{{"err", "b10a"}}, longPause, json{{"err", "ff0a"}}, longPause,
                             json{{"err", "66696e0a"}}})}};
  PlannedEngine planned(plan);
  ASSERT_TRUE(planned.engine->start());
  planned.engine.reset();  // the server ends and its error output is read to the end

  EXPECT_EQ(planned.errors, "[caras] hola\n[caras] ñ\n[caras] fin\n");
}

TEST(FaceEngineStart, TheServerInheritsOnlyItsThreePipes) {
  // A descriptor the rest of the program left inheritable.
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);
  PlannedEngine planned(json{{"start", json::array({json{{"fds", true}}})}});
  ASSERT_TRUE(planned.engine->start());
  planned.engine.reset();
  ::close(leaked[0]);
  ::close(leaked[1]);

  EXPECT_EQ(planned.errors, "[caras] fds 0 1 2\n");
}

}  // namespace
