#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "Fixtures.h"

namespace zuntest {

// Tiny ONNX graphs written by Debian's python3-onnx into `folder` (none ships with the
// program), each with every input used, which OpenCV's importer insists on:
// - scale.onnx: c [1, 2, 4, 4] = a [1, 2, 4, 4] · b [1, 1, 1, 1];
// - plus_.onnx: c = a + b, a file of exactly scale.onnx's size;
// - renamed.onnx: the same with its first input named "q";
// - conv.onnx: the same after a 1 × 1 convolution, so "a" must have three channels;
// - denoise.onnx: the denoise network's names and shapes, giving back its tile "x" as "y"
//   (the noise levels go to an output of their own, "s").
// True when the interpreter wrote them.
inline bool writeOnnxGraphs(const std::filesystem::path& folder) {
  const std::filesystem::path script = folder / "graphs.py";
  std::ofstream(script) << R"PY(import sys
from onnx import helper, TensorProto, save

out = sys.argv[1]

def model(nodes, inputs, outputs, inits, name):
    graph = helper.make_graph(nodes, name, inputs, outputs, inits)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])
    m.ir_version = 7
    save(m, out + "/" + name + ".onnx")

def tensor(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, shape)

def shape_const(name, shape):
    return helper.make_tensor(name, TensorProto.INT64, [len(shape)], shape)

def scale(name, input_name, channels, op="Mul"):
    nodes = []
    inits = []
    first = input_name
    if channels != 2:
        inits.append(helper.make_tensor("w", TensorProto.FLOAT, [2, channels, 1, 1],
                                        [1.0] * (2 * channels)))
        nodes.insert(0, helper.make_node("Conv", [input_name, "w"], ["t"], kernel_shape=[1, 1]))
        first = "t"
    nodes.append(helper.make_node(op, [first, "b"], ["c"]))
    model(nodes, [tensor(input_name, [1, channels, 4, 4]), tensor("b", [1, 2, 4, 4])],
          [tensor("c", [1, 2, 4, 4])], inits, name)

scale("scale", "a", 2, "Mul")
scale("plus_", "a", 2, "Add")
scale("renamed", "q", 2)
scale("conv", "a", 3)

nodes = [helper.make_node("Mul", ["x", "one"], ["y"]),
         helper.make_node("Mul", ["sa", "sb"], ["s"])]
inits = [helper.make_tensor("one", TensorProto.FLOAT, [1], [1.0])]
model(nodes, [tensor("x", [1, 4, 544, 544]), tensor("sa", [1, 1, 1, 1]),
              tensor("sb", [1, 1, 1, 1])],
      [tensor("y", [1, 4, 544, 544]), tensor("s", [1, 1, 1, 1])], inits, "denoise")
)PY";
  // Debian's interpreter, where python3-onnx lives, whatever python3 comes first on the path.
  const std::string command =
      "/usr/bin/python3 '" + script.string() + "' '" + folder.string() + "'";
  return std::system(command.c_str()) == 0 && std::filesystem::exists(folder / "denoise.onnx");
}

// Sets a file's modification time to `seconds` since 1970.
inline bool setModificationSeconds(const std::filesystem::path& path, int64_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace zuntest
