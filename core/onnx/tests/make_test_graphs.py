#!/usr/bin/python3
"""Writes the small graphs the ONNX session tests run."""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def save(model, folder, name):
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(folder, name))


def add_one(folder):
    # y = x + 1 over a float tensor of any shape [N, D].
    one = numpy_helper.from_array(np.array([1.0], dtype=np.float32), "one")
    graph = helper.make_graph(
        [helper.make_node("Add", ["x", "one"], ["y"])],
        "add_one",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", "D"])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, ["N", "D"])],
        [one],
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    save(model, folder, "add_one.onnx")


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    add_one(folder)


if __name__ == "__main__":
    main()
