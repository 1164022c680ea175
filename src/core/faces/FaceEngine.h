#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/CatalogImage.h"

namespace ZunCore {

// The client of the face server: a Python child process spoken to over its standard input and
// output, one JSON object per line each way. One per process; the server is started by the
// first start() and runs until the engine goes (its input is then closed and it is reaped).
// The server leads a process group of its own: whatever it starts ends with it, so no child
// left behind can hold its pipes and keep the engine waiting.
// Every exchange is serialised inside the engine and blocks: call it from a background thread,
// never from the GUI thread. Virtual so the workflow's tests can stand a scripted one in.
class FaceEngine {
 public:
  struct DetectedFace {
    std::vector<double> bbox;  // left, top, right, bottom: fractions of the upright picture
    double alto = 0;           // height, fraction of the upright picture's height
    double score = 0;
    double nitidez = 0;  // 20 and up is sharp
    std::vector<float> emb;

    bool operator==(const DetectedFace&) const = default;
  };

  // One reply line; an absent key is an absent field. A reply counts only with `faces`.
  struct Response {
    std::optional<int64_t> id;
    std::optional<int64_t> w;
    std::optional<int64_t> h;
    std::optional<std::vector<DetectedFace>> faces;
    std::optional<std::string> error;
    std::optional<bool> pong;

    bool operator==(const Response&) const = default;
  };

  struct Options {
    // The interpreter ("facePython"), run with -I and the script.
    std::filesystem::path python = "/usr/bin/python3";
    // The server script; none: scriptPath().
    std::optional<std::filesystem::path> script;
    std::chrono::milliseconds pingTimeout{10'000};
    std::chrono::milliseconds detectTimeout{60'000};
    // Where the server's standard error goes, chunk by chunk behind "[caras] "; none: the
    // program's standard error.
    std::function<void(std::string_view)> errorSink;
  };

  FaceEngine();
  explicit FaceEngine(Options options);
  virtual ~FaceEngine();
  FaceEngine(const FaceEngine&) = delete;
  FaceEngine& operator=(const FaceEngine&) = delete;

  // The server script beside the installed program, else the source tree's; none when
  // neither file is there.
  static std::optional<std::filesystem::path> scriptPath();

  // Makes sure a server runs and has answered a ping; false with lastError() set otherwise.
  virtual bool start();
  // Detection of the photo's full-size embedded JPEG, else its preview; a rendered file that
  // is no JPEG (PNG, TIFF, HEIC) is decoded upright and sent as a JPEG in a private temporary
  // file, removed once the server has answered. Lines the server wrote before the request
  // (an extra reply) are dropped unread, and a copy of an earlier request's reply that comes
  // after it is passed over: only the reply naming this request's id is taken. Nothing for a
  // photo without a picture, without a running server, or for a reply that does not decode or
  // names no id or a later one (the server is then ended, and the next start() begins a new
  // one).
  virtual std::optional<Response> detect(const CatalogImage& image);
  // Why the last detect() got no reply, in Spanish, when the server was to blame (it stopped,
  // did not answer within the limit, or answered with a line that is no reply to the request);
  // nothing after a reply or when the photo itself gave nothing to send.
  virtual std::optional<std::string> lastDetectFailure() const;
  // The Spanish reason of the last failed start().
  virtual std::string lastError() const;

  // One reply line decoded strictly; nothing when it does not have the expected shape.
  static std::optional<Response> decode(std::string_view line);

 private:
  // One detection request for `size` bytes of JPEG at `offset` in `file`, and its reply.
  std::optional<Response> exchange(const std::string& file, int64_t offset, int64_t size,
                                   int64_t orientation);

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ZunCore
