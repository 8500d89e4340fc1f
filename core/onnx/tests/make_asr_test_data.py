#!/usr/bin/python3
"""Writes the speech-recognition test data: small encoder, decoder and CTC
graphs with the real models' input and output names, shapes and cache layout,
scripted so that greedy decoding follows a known token path; a token table;
CMVN statistics files; and reference filter-bank and CMVN values computed here
with numpy, independently of the C++ code, for the tests to compare against.
"""
import os
import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

DIM = 80
WIDTH = 1280
LAYERS = 16
OPSET = 13

TOKENS = [
    "<blank>", "<unk>", "<pad>", "<sos>", "<eos>",
    "\u2581HELLO", "\u2581WORLD", "你", "好", "\u2581a", "b", "abc",
]
VOCAB = len(TOKENS)
BLANK, EOS = 0, 4
HELLO, WORLD, NI, HAO, A, B, ABC = 5, 6, 7, 8, 9, 10, 11


def save(model, folder, name):
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(folder, name))


def model_of(graph):
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


# ---------------------------------------------------------------- features

def fbank_window():
    i = np.arange(400, dtype=np.float32)
    phase = np.float32(2 * np.pi) * i / np.float32(399)
    return np.power(np.float32(0.5) - np.float32(0.5) * np.cos(phase), np.float32(0.85)).astype(np.float32)


def mel_matrix():
    """Dense [80, 257] triangular filters on the mel scale, 20 Hz to 8 kHz."""
    def mel(f):
        return 1127.0 * np.log(1.0 + f / 700.0)
    low, high = mel(20.0), mel(8000.0)
    points = np.linspace(low, high, DIM + 2)
    bins = mel(np.arange(257, dtype=np.float64) * 16000.0 / 512.0)
    weights = np.zeros((DIM, 257), dtype=np.float64)
    for m in range(DIM):
        left, centre, right = points[m], points[m + 1], points[m + 2]
        rising = (bins - left) / (centre - left)
        falling = (right - bins) / (right - centre)
        tri = np.where(bins <= centre, rising, falling)
        inside = (bins > left) & (bins < right)
        weights[m] = np.where(inside, np.maximum(tri, 0.0), 0.0)
    return weights.astype(np.float32)


def fbank(samples):
    frames = (len(samples) - 400) // 160 + 1
    window = fbank_window()
    mel = mel_matrix()
    out = np.zeros((frames, DIM), dtype=np.float32)
    for t in range(frames):
        x = samples[t * 160: t * 160 + 400].astype(np.float32).copy()
        x -= np.float32(x.sum(dtype=np.float32) / np.float32(400))
        shifted = np.concatenate([x[:1], x[:-1]])
        x = x - np.float32(0.97) * shifted
        x = x * window
        spectrum = np.fft.fft(np.concatenate([x, np.zeros(112, dtype=np.float32)]).astype(np.float64))[:257]
        power = (spectrum.real ** 2 + spectrum.imag ** 2).astype(np.float32)
        out[t] = np.log(np.maximum(mel @ power, np.float32(1.1920929e-7)))
    return out


def test_signal():
    rng = np.random.default_rng(20240601)
    n = 16000 + 321
    t = np.arange(n) / 16000.0
    tone = 6000 * np.sin(2 * np.pi * (200 + 900 * t) * t) + 2500 * np.sin(2 * np.pi * 3100 * t)
    noise = rng.normal(0, 800, n)
    return np.clip(np.round(tone + noise), -32768, 32767).astype(np.float32)


def kaldi_matrix(matrix, kind):
    rows, cols = matrix.shape
    head = b"\0B" + (b"FM " if kind == "F" else b"DM ") + b"\x04" + struct.pack("<i", rows) + b"\x04" + \
        struct.pack("<i", cols)
    values = matrix.astype("<f4" if kind == "F" else "<f8")
    return head + values.tobytes()


def cmvn_rows(features):
    feats = features.astype(np.float64)
    row0 = np.concatenate([feats.sum(axis=0), [len(feats)]])
    row1 = np.concatenate([(feats ** 2).sum(axis=0), [0.0]])
    return np.stack([row0, row1])


def write_features(folder):
    samples = test_signal()
    features = fbank(samples)
    samples.astype("<f4").tofile(os.path.join(folder, "fbank_input.f32"))
    features.astype("<f4").tofile(os.path.join(folder, "fbank_expected.f32"))

    # The double-precision file holds the same (single-precision) statistics,
    # and the reference normalises with exactly what the files hold.
    stats = cmvn_rows(features).astype(np.float32).astype(np.float64)
    with open(os.path.join(folder, "cmvn.ark"), "wb") as f:
        f.write(kaldi_matrix(stats, "F"))
    with open(os.path.join(folder, "cmvn_double.ark"), "wb") as f:
        f.write(kaldi_matrix(stats, "D"))
    with open(os.path.join(folder, "cmvn_dim40.ark"), "wb") as f:
        f.write(kaldi_matrix(cmvn_rows(features[:, :40]), "F"))

    count = stats[0, -1]
    mean = stats[0, :-1] / count
    var = np.maximum(stats[1, :-1] / count - mean ** 2, 1e-20)
    inv_std = (1.0 / np.sqrt(var)).astype(np.float32)
    normalised = (features - mean.astype(np.float32)) * inv_std
    normalised.astype("<f4").tofile(os.path.join(folder, "cmvn_expected.f32"))


# ------------------------------------------------------------------ graphs

def encoder(folder, name="encoder.int8.onnx", width=WIDTH):
    """Keeps every fourth frame and projects it to `width` values."""
    rng = np.random.default_rng(7)
    weights = (rng.standard_normal((DIM, width)) * 0.05).astype(np.float32)
    nodes = [
        helper.make_node("Slice", ["input", "zero", "big", "axis1", "four"], ["sliced"]),
        helper.make_node("MatMul", ["sliced", "weights"], ["output"]),
        helper.make_node("ReduceSum", ["sliced", "axis2"], ["energy"], keepdims=0),
        helper.make_node("IsNaN", ["energy"], ["nan"]),
        helper.make_node("Not", ["nan"], ["valid"]),
        helper.make_node("Unsqueeze", ["valid", "axis1"], ["mask"]),
    ]
    inits = [const("zero", np.array([0], np.int64)), const("big", np.array([2**62], np.int64)),
             const("axis1", np.array([1], np.int64)), const("axis2", np.array([2], np.int64)),
             const("four", np.array([4], np.int64)), const("weights", weights)]
    graph = helper.make_graph(
        nodes, "encoder",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, "T", DIM]),
         helper.make_tensor_value_info("input_lengths", TensorProto.INT64, [1])],
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, "S", width]),
         helper.make_tensor_value_info("mask", TensorProto.BOOL, [1, 1, "S"])],
        inits)
    save(model_of(graph), folder, name)


def script_rows(tokens, vocab=VOCAB):
    rows = np.zeros((len(tokens), vocab), dtype=np.float32)
    for r, token in enumerate(tokens):
        rows[r, token] = 10.0
    return rows


def decoder(folder, name, rows, grow=None, drop_last_cache=False):
    """Scores row (n - 1 + L) / 2 of `rows`, clamped to the last row, where n is
    the prefix length and L the cache length: both grow by one per step only
    when the caller feeds the prefix and the caches back. Each new cache is
    the old one with one more step (`grow` maps a layer to another count)."""
    grow = grow or {}
    nodes = [
        helper.make_node("Shape", ["ys"], ["ys_shape"]),
        helper.make_node("Gather", ["ys_shape", "one"], ["n"]),
        helper.make_node("Shape", ["cache_0"], ["cache_shape"]),
        helper.make_node("Gather", ["cache_shape", "one"], ["L"]),
        helper.make_node("Sub", ["n", "one"], ["n1"]),
        helper.make_node("Add", ["n1", "L"], ["sum"]),
        helper.make_node("Div", ["sum", "two"], ["half"]),
        helper.make_node("Min", ["half", "last_row"], ["row"]),
        helper.make_node("Gather", ["script", "row"], ["scores"]),
        helper.make_node("Unsqueeze", ["scores", "axis0"], ["output"]),
    ]
    inits = [const("one", np.array(1, np.int64)), const("two", np.array(2, np.int64)),
             const("last_row", np.array(len(rows) - 1, np.int64)), const("script", rows),
             const("axis0", np.array([0], np.int64)),
             const("step_row", np.full((1, 1, WIDTH), 0.5, np.float32))]
    outputs = [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, rows.shape[1]])]
    for i in range(LAYERS):
        if drop_last_cache and i == LAYERS - 1:
            continue
        parts = [f"cache_{i}"] + ["step_row"] * grow.get(i, 1)
        nodes.append(helper.make_node("Concat", parts, [f"new_cache_{i}"], axis=1))
        outputs.append(helper.make_tensor_value_info(f"new_cache_{i}", TensorProto.FLOAT, [1, "M", WIDTH]))
    inputs = [helper.make_tensor_value_info("ys", TensorProto.INT64, [1, "N"]),
              helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, [1, "S", WIDTH]),
              helper.make_tensor_value_info("src_mask", TensorProto.BOOL, [1, 1, "S"])]
    inputs += [helper.make_tensor_value_info(f"cache_{i}", TensorProto.FLOAT, [1, "L", WIDTH])
               for i in range(LAYERS)]
    graph = helper.make_graph(nodes, "decoder", inputs, outputs, inits)
    save(model_of(graph), folder, name)


def ctc(folder, name, best_tokens, rank=3):
    """Per-step scores whose best tokens are `best_tokens`, then blanks."""
    steps = 8192
    path = list(best_tokens) + [BLANK] * (steps - len(best_tokens))
    rows = script_rows(path)
    nodes = [
        helper.make_node("Shape", ["encoder_outputs"], ["shape"]),
        helper.make_node("Slice", ["shape", "one", "two"], ["steps"]),
        helper.make_node("Slice", ["script", "zero", "steps"], ["picked"]),
    ]
    if rank == 3:
        nodes.append(helper.make_node("Unsqueeze", ["picked", "zero"], ["logits"]))
        out_shape = [1, "S", VOCAB]
    else:
        nodes.append(helper.make_node("Identity", ["picked"], ["logits"]))
        out_shape = ["S", VOCAB]
    inits = [const("zero", np.array([0], np.int64)), const("one", np.array([1], np.int64)),
             const("two", np.array([2], np.int64)), const("script", rows)]
    graph = helper.make_graph(
        nodes, "ctc",
        [helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, [1, "S", WIDTH])],
        [helper.make_tensor_value_info("logits", TensorProto.FLOAT, out_shape)],
        inits)
    save(model_of(graph), folder, name)


def write_graphs(folder):
    encoder(folder)
    encoder(folder, "encoder_wide.onnx", width=1000)
    decoder(folder, "decoder.int8.onnx", script_rows([HELLO, WORLD, EOS]))
    decoder(folder, "decoder_eos.onnx", script_rows([EOS]))
    decoder(folder, "decoder_forever.onnx", script_rows([A]))
    decoder(folder, "decoder_loop.onnx", script_rows([HELLO, WORLD] + [A, B, ABC] * 100))
    tie = script_rows([EOS, EOS])
    tie[0, WORLD] = 10.0
    tie[0, HELLO] = 10.0
    tie[0, EOS] = 0.0
    decoder(folder, "decoder_tie.onnx", tie)
    decoder(folder, "decoder_wide.onnx", script_rows([HELLO, EOS], vocab=VOCAB + 1))
    decoder(folder, "decoder_ragged.onnx", script_rows([HELLO, EOS]), grow={3: 2})
    decoder(folder, "decoder_no_cache_out.onnx", script_rows([HELLO, EOS]), drop_last_cache=True)
    ctc(folder, "ctc.int8.onnx", [BLANK, HELLO, HELLO, BLANK, WORLD, WORLD])
    ctc(folder, "ctc_nihao.onnx", [BLANK, NI, NI, BLANK, HAO])
    ctc(folder, "ctc_rank2.onnx", [BLANK, HELLO], rank=2)


def write_tokens(folder):
    with open(os.path.join(folder, "tokens.txt"), "w", encoding="utf-8") as f:
        for i, text in enumerate(TOKENS):
            f.write(f"{text} {i}\n")


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    write_features(folder)
    write_tokens(folder)
    write_graphs(folder)


if __name__ == "__main__":
    main()
