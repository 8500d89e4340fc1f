#!/usr/bin/python3
"""Writes synthetic punctuation graphs whose predictions are known.

Every graph takes input_ids and attention_mask [1, n+1] (int64) and answers
one-hot logits over four classes: 0 no mark, 1 comma, 2 full stop, 3 question
mark. For each token of the window (the classification position excluded):
the last token of the window gets 2, any other token (id mod 2). A window
whose first id is not 101, or whose mask is not all ones, gets 3 everywhere,
so a caller that builds its inputs wrongly sees it in the text.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

LABELS = 4
CLS_ID = 101


def const(name, value, dtype=np.int64):
    return numpy_helper.from_array(np.array(value, dtype=dtype), name)


def build(name, output_name="logits", include_cls_row=False, value_type=np.float32):
    tensor_type = TensorProto.FLOAT if value_type == np.float32 else TensorProto.INT64
    start = 0 if include_cls_row else 1
    inits = [
        const("start", [start]),
        const("zero", [0]),
        const("one", [1]),
        const("end", [np.iinfo(np.int64).max]),
        const("axis1", [1]),
        const("two", 2),
        const("cls_id", CLS_ID),
        const("scalar_zero", 0),
        const("scalar_one", 1),
        const("full_stop", 2),
        const("question", 3),
        const("depth", LABELS),
        numpy_helper.from_array(np.array([0, 1], dtype=value_type), "off_on"),
    ]
    nodes = [
        helper.make_node("Slice", ["input_ids", "start", "end", "axis1"], ["ids"]),
        helper.make_node("Slice", ["attention_mask", "start", "end", "axis1"], ["mask"]),
        helper.make_node("Mod", ["ids", "two"], ["parity"]),
        # Positions 0..n-1 of the window and the last one.
        helper.make_node("Shape", ["ids"], ["ids_shape"]),
        helper.make_node("Gather", ["ids_shape", "scalar_one"], ["n"], axis=0),
        helper.make_node("Range", ["scalar_zero", "n", "scalar_one"], ["positions"]),
        helper.make_node("Sub", ["n", "scalar_one"], ["last"]),
        helper.make_node("Equal", ["positions", "last"], ["is_last"]),
        helper.make_node("Where", ["is_last", "full_stop", "parity"], ["by_position"]),
        # Input checks: the classification id first, a mask of ones.
        helper.make_node("Slice", ["input_ids", "zero", "one", "axis1"], ["first"]),
        helper.make_node("Equal", ["first", "cls_id"], ["cls_ok"]),
        helper.make_node("Equal", ["mask", "scalar_one"], ["mask_ok"]),
        helper.make_node("And", ["cls_ok", "mask_ok"], ["inputs_ok"]),
        helper.make_node("Where", ["inputs_ok", "by_position", "question"], ["classes"]),
        helper.make_node("OneHot", ["classes", "depth", "off_on"], [output_name], axis=-1),
    ]
    graph = helper.make_graph(
        nodes,
        name,
        [
            helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, "positions"]),
            helper.make_tensor_value_info("attention_mask", TensorProto.INT64, [1, "positions"]),
        ],
        [helper.make_tensor_value_info(output_name, tensor_type, [1, "tokens", LABELS])],
        inits,
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    graphs = {
        "punc_windows.onnx": build("punc_windows"),
        # Logits that keep the classification position: [1, n+1, L].
        "punc_cls_row.onnx": build("punc_cls_row", include_cls_row=True),
        "punc_no_logits.onnx": build("punc_no_logits", output_name="scores"),
        "punc_int_logits.onnx": build("punc_int_logits", value_type=np.int64),
    }
    for file_name, model in graphs.items():
        onnx.save(model, os.path.join(folder, file_name))


if __name__ == "__main__":
    main()
