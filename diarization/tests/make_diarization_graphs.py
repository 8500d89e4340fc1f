#!/usr/bin/python3
"""Writes small diarization models with the real models' inputs and outputs.

They key on loudness: per frame, the mean energy over a quarter second of
audio decides between no speaker (below -16 in natural log), the quiet local
speaker 1 (between -16 and -9) and the loud local speaker 0 (above -9). The
embedding models turn the mask-weighted mean log energy into one of two
fixed 256-dimensional directions, so a loud and a quiet voice give two
clearly separate embedding groups. The test recordings place their voices at
levels well inside these bands.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

WINDOW = 160000
SEG_FRAMES = 589
SEG_STEP = 270
SEG_CENTRE = 495.5  # half of a 991-sample frame
SMOOTH = 4001
SMOOTH_PAD = 1505  # centres the smoothing window on each frame
FBANK_FRAMES = 998
FBANK_BINS = 80
FBANK_WIN = 400
FBANK_HOP = 160
EMBED_DIM = 256
FLOOR = 1e-10
QUIET_FLOOR = -16.0
LOUD_FLOOR = -9.0


def opset_model(graph):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def frame_log_energy(nodes, inits, waveform, out):
    """[B,1,WINDOW] -> [B,1,SEG_FRAMES] smoothed log energy."""
    inits.append(const("smooth_kernel", np.full((1, 1, SMOOTH), 1.0 / SMOOTH, dtype=np.float32)))
    inits.append(const("floor", np.array(FLOOR, dtype=np.float32)))
    nodes += [
        helper.make_node("Mul", [waveform, waveform], ["power"]),
        helper.make_node("Conv", ["power", "smooth_kernel"], ["energy"], strides=[SEG_STEP],
                         pads=[SMOOTH_PAD, SMOOTH_PAD]),
        helper.make_node("Add", ["energy", "floor"], ["energy_floored"]),
        helper.make_node("Log", ["energy_floored"], [out]),
    ]


def embedding_head(nodes, inits, log_energy, weights, out):
    """Mask-weighted mean of [N,SEG_FRAMES] log energy -> [N,EMBED_DIM]."""
    rng = np.random.default_rng(7)
    loud = rng.standard_normal(EMBED_DIM).astype(np.float32)
    quiet = rng.standard_normal(EMBED_DIM).astype(np.float32)
    quiet -= loud * (quiet @ loud) / (loud @ loud)  # orthogonal directions
    inits += [
        const("loud_dir", (loud / np.linalg.norm(loud))[None, :]),
        const("quiet_dir", (quiet / np.linalg.norm(quiet))[None, :]),
        const("tiny", np.array(1e-6, dtype=np.float32)),
        const("mid", np.array(LOUD_FLOOR, dtype=np.float32)),
        const("gain", np.array(2.0, dtype=np.float32)),
        const("one", np.array(1.0, dtype=np.float32)),
        const("axis1", np.array([1], dtype=np.int64)),
    ]
    nodes += [
        helper.make_node("Mul", [log_energy, weights], ["weighted"]),
        helper.make_node("ReduceSum", ["weighted", "axis1"], ["weighted_sum"], keepdims=1),
        helper.make_node("ReduceSum", [weights, "axis1"], ["weight_sum"], keepdims=1),
        helper.make_node("Add", ["weight_sum", "tiny"], ["weight_sum_safe"]),
        helper.make_node("Div", ["weighted_sum", "weight_sum_safe"], ["mean_level"]),
        helper.make_node("Sub", ["mean_level", "mid"], ["centred"]),
        helper.make_node("Mul", ["centred", "gain"], ["scaled"]),
        helper.make_node("Sigmoid", ["scaled"], ["loudness"]),
        helper.make_node("Sub", ["one", "loudness"], ["quietness"]),
        helper.make_node("Mul", ["loudness", "loud_dir"], ["loud_part"]),
        helper.make_node("Mul", ["quietness", "quiet_dir"], ["quiet_part"]),
        helper.make_node("Add", ["loud_part", "quiet_part"], [out]),
    ]


def segmentation(batch):
    nodes, inits = [], []
    frame_log_energy(nodes, inits, "input_values", "level")
    # Linear scores per class: their maximum picks silence, the quiet or the
    # loud speaker by level; pairs and speaker 2 never win.
    slopes = np.array([0, 2, 1, 0, 0, 0, 0], dtype=np.float32)
    # Class 2 (l - QUIET_FLOOR) beats silence (0) above QUIET_FLOOR; class 1
    # (2l - QUIET_FLOOR - LOUD_FLOOR) beats class 2 above LOUD_FLOOR.
    offsets = np.array([0, -QUIET_FLOOR - LOUD_FLOOR, -QUIET_FLOOR, -1e4, -1e4, -1e4, -1e4], dtype=np.float32)
    inits += [const("slopes", slopes), const("offsets", offsets)]
    nodes += [
        helper.make_node("Transpose", ["level"], ["level_t"], perm=[0, 2, 1]),
        helper.make_node("Mul", ["level_t", "slopes"], ["sloped"]),
        helper.make_node("Add", ["sloped", "offsets"], ["logits"]),
    ]
    graph = helper.make_graph(
        nodes, "segmentation",
        [helper.make_tensor_value_info("input_values", TensorProto.FLOAT, [batch, 1, WINDOW])],
        [helper.make_tensor_value_info("logits", TensorProto.FLOAT, [batch, SEG_FRAMES, 7])], inits)
    return opset_model(graph)


def primary_embedding(batch):
    nodes, inits = [], []
    frame_log_energy(nodes, inits, "waveform", "level3")
    inits.append(const("squeeze_axis", np.array([1], dtype=np.int64)))
    nodes.append(helper.make_node("Squeeze", ["level3", "squeeze_axis"], ["level"]))
    embedding_head(nodes, inits, "level", "weights", "output")
    graph = helper.make_graph(
        nodes, "embedding",
        [helper.make_tensor_value_info("waveform", TensorProto.FLOAT, [batch, 1, WINDOW]),
         helper.make_tensor_value_info("weights", TensorProto.FLOAT, [batch, SEG_FRAMES])],
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, [batch, EMBED_DIM])], inits)
    return opset_model(graph)


def fbank(batch):
    # Per 25 ms frame the log energy, in every bin, so the tails can read
    # the level back from any bin.
    inits = [
        const("frame_kernel", np.full((1, 1, FBANK_WIN), 1.0 / FBANK_WIN, dtype=np.float32)),
        const("floor", np.array(FLOOR, dtype=np.float32)),
        const("bins", np.ones(FBANK_BINS, dtype=np.float32)),
    ]
    nodes = [
        helper.make_node("Mul", ["waveform", "waveform"], ["power"]),
        helper.make_node("Conv", ["power", "frame_kernel"], ["energy"], strides=[FBANK_HOP]),
        helper.make_node("Add", ["energy", "floor"], ["energy_floored"]),
        helper.make_node("Log", ["energy_floored"], ["level"]),
        helper.make_node("Transpose", ["level"], ["level_t"], perm=[0, 2, 1]),
        helper.make_node("Mul", ["level_t", "bins"], ["fbank"]),
    ]
    graph = helper.make_graph(
        nodes, "fbank",
        [helper.make_tensor_value_info("waveform", TensorProto.FLOAT, [batch, 1, WINDOW])],
        [helper.make_tensor_value_info("fbank", TensorProto.FLOAT, [batch, FBANK_FRAMES, FBANK_BINS])], inits)
    return opset_model(graph)


def fbank_to_frames():
    """Averages the energy of the 25 ms frames inside each segmentation frame's window."""
    m = np.zeros((FBANK_FRAMES, SEG_FRAMES), dtype=np.float32)
    centres = FBANK_HOP * np.arange(FBANK_FRAMES) + FBANK_WIN / 2
    for j in range(SEG_FRAMES):
        mid = SEG_STEP * j + SEG_CENTRE
        inside = np.abs(centres - mid) <= SMOOTH / 2
        m[inside, j] = 1.0 / SMOOTH * FBANK_HOP
    return m


def level_from_fbank(nodes, inits, out):
    """[B,FBANK_FRAMES,FBANK_BINS] -> [B,SEG_FRAMES] log energy."""
    inits += [
        const("to_frames", fbank_to_frames()),
        const("floor", np.array(FLOOR, dtype=np.float32)),
    ]
    nodes += [
        helper.make_node("ReduceMean", ["fbank"], ["fbank_level"], axes=[2], keepdims=0),
        helper.make_node("Exp", ["fbank_level"], ["fbank_energy"]),
        helper.make_node("MatMul", ["fbank_energy", "to_frames"], ["energy"]),
        helper.make_node("Add", ["energy", "floor"], ["energy_floored"]),
        helper.make_node("Log", ["energy_floored"], [out]),
    ]


def tail(batch):
    nodes, inits = [], []
    level_from_fbank(nodes, inits, "level")
    embedding_head(nodes, inits, "level", "weights", "output")
    graph = helper.make_graph(
        nodes, "tail",
        [helper.make_tensor_value_info("fbank", TensorProto.FLOAT, [batch, FBANK_FRAMES, FBANK_BINS]),
         helper.make_tensor_value_info("weights", TensorProto.FLOAT, [batch, SEG_FRAMES])],
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, [batch, EMBED_DIM])], inits)
    return opset_model(graph)


def multi_mask_tail(batch):
    nodes, inits = [], []
    level_from_fbank(nodes, inits, "chunk_level")
    inits += [
        const("speaker_axis", np.array([1], dtype=np.int64)),
        const("three", np.array([batch, 3, SEG_FRAMES], dtype=np.int64)),
        const("flat", np.array([3 * batch, SEG_FRAMES], dtype=np.int64)),
    ]
    nodes += [
        helper.make_node("Unsqueeze", ["chunk_level", "speaker_axis"], ["chunk_level3"]),
        helper.make_node("Expand", ["chunk_level3", "three"], ["speaker_level3"]),
        helper.make_node("Reshape", ["speaker_level3", "flat"], ["level"]),
    ]
    embedding_head(nodes, inits, "level", "masks", "output")
    graph = helper.make_graph(
        nodes, "multi_mask_tail",
        [helper.make_tensor_value_info("fbank", TensorProto.FLOAT, [batch, FBANK_FRAMES, FBANK_BINS]),
         helper.make_tensor_value_info("masks", TensorProto.FLOAT, [3 * batch, SEG_FRAMES])],
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, [3 * batch, EMBED_DIM])], inits)
    return opset_model(graph)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    graphs = {
        "segmentation-3.0.onnx": segmentation(1),
        "segmentation-3.0-b32.onnx": segmentation(32),
        "wespeaker-voxceleb-resnet34.onnx": primary_embedding(1),
        "wespeaker-voxceleb-resnet34-b64.onnx": primary_embedding(64),
        "wespeaker-fbank.onnx": fbank(1),
        "wespeaker-fbank-b32.onnx": fbank(32),
        "wespeaker-voxceleb-resnet34-tail.onnx": tail(1),
        "wespeaker-voxceleb-resnet34-tail-b3.onnx": tail(3),
        "wespeaker-voxceleb-resnet34-tail-b64.onnx": tail(64),
        "wespeaker-multimask-tail.onnx": multi_mask_tail(1),
        "wespeaker-multimask-tail-b64.onnx": multi_mask_tail(32),  # 32 chunks, 96 masks
    }
    for name, model in graphs.items():
        onnx.save(model, os.path.join(folder, name))
    # A plain PLDA model: a fixed random projection to 128 dimensions and
    # descending variances, enough to tell the two embedding directions apart.
    rng = np.random.default_rng(5)
    plda = {
        "plda_mean1.npy": np.zeros(EMBED_DIM),
        "plda_mean2.npy": np.zeros(128),
        "plda_lda.npy": rng.normal(0.0, 1.0 / 16.0, (EMBED_DIM, 128)),
        "plda_mu.npy": np.zeros(128),
        "plda_tr.npy": np.eye(128),
        "plda_psi.npy": np.linspace(30.0, 1.0, 128),
    }
    for name, array in plda.items():
        np.save(os.path.join(folder, name), array)


if __name__ == "__main__":
    main()
