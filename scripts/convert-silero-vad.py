#!/usr/bin/python3
"""Converts the Silero VAD ONNX export into the whisper tool's VAD model file.

Reads only the ONNX initializers (no torch, no onnxruntime) and writes the layout
whisper.cpp 1.9.1 loads (whisper_vad_init_with_params): magic, model type, version,
window and context sizes, layer dimensions, then each tensor as
(n_dims, name length, type, dims in ggml order, name, data). Convolution weights
and the STFT basis are F16, the rest F32, as the loader expects.

usage: convert-silero-vad.py ONNX_FILE OUT_FILE MAJOR.MINOR.PATCH
"""
import struct
import sys

import numpy as np
import onnx
from onnx import numpy_helper

# The 16 kHz export names its weights "model.<module>"; the tool wants "_model.<module>".
ENCODER = [f"encoder.{i}.reparam_conv.{p}" for i in range(4) for p in ("weight", "bias")]
TENSORS = ENCODER + [
    "decoder.rnn.weight_ih", "decoder.rnn.weight_hh", "decoder.rnn.bias_ih", "decoder.rnn.bias_hh",
    "decoder.decoder.2.weight", "decoder.decoder.2.bias",
    "stft.forward_basis_buffer",
]
# The shapes the tool allocates (PyTorch order); anything else is a different architecture.
SHAPES = {
    "encoder.0.reparam_conv.weight": (128, 129, 3), "encoder.0.reparam_conv.bias": (128,),
    "encoder.1.reparam_conv.weight": (64, 128, 3), "encoder.1.reparam_conv.bias": (64,),
    "encoder.2.reparam_conv.weight": (64, 64, 3), "encoder.2.reparam_conv.bias": (64,),
    "encoder.3.reparam_conv.weight": (128, 64, 3), "encoder.3.reparam_conv.bias": (128,),
    "decoder.rnn.weight_ih": (512, 128), "decoder.rnn.weight_hh": (512, 128),
    "decoder.rnn.bias_ih": (512,), "decoder.rnn.bias_hh": (512,),
    "decoder.decoder.2.weight": (1, 128, 1), "decoder.decoder.2.bias": (1,),
    "stft.forward_basis_buffer": (258, 1, 256),
}


def die(msg):
    sys.stderr.write(f"convert-silero-vad: error: {msg}\n")
    sys.exit(1)


def main():
    if len(sys.argv) != 4:
        die(__doc__.strip().splitlines()[-1])
    src, out, version = sys.argv[1:]
    try:
        major, minor, patch = (int(v) for v in version.split("."))
    except ValueError:
        die(f"version must be MAJOR.MINOR.PATCH: {version}")

    model = onnx.load(src)
    found = {t.name: t for t in model.graph.initializer}
    weights = {}
    for key in TENSORS:
        t = found.get("model." + key)
        if t is None:
            die(f"{src} has no initializer model.{key} (not the 16 kHz Silero export)")
        a = numpy_helper.to_array(t)
        if a.dtype != np.float32 or a.shape != SHAPES[key]:
            die(f"model.{key} is {a.dtype}{a.shape}, the tool loads float32{SHAPES[key]}")
        weights[key] = a

    with open(out, "wb") as f:
        w = lambda *ints: f.write(struct.pack(f"<{len(ints)}i", *ints))
        w(0x67676D6C)
        kind = b"silero-16k"
        w(len(kind))
        f.write(kind)
        w(major, minor, patch)
        w(512, 64)  # window and context, in samples
        w(4)
        for cin, cout in ((129, 128), (128, 64), (64, 64), (64, 128)):
            w(cin, cout, 3)
        w(128, 128)  # LSTM input and hidden size
        w(128, 1)  # final convolution in and out
        for key in TENSORS:
            a = weights[key]
            if key == "stft.forward_basis_buffer":
                dims = [a.shape[2], a.shape[1], a.shape[0]]
                f16 = True
            else:
                a = a.squeeze()
                if a.ndim == 0:
                    a = a.reshape(1)
                dims = list(reversed(a.shape))
                f16 = key.endswith("weight") and not key.startswith("decoder.rnn")
            data = np.ascontiguousarray(a, dtype="<f2" if f16 else "<f4")
            name = ("_model." + key).encode()
            w(len(dims), len(name), 1 if f16 else 0, *dims)
            f.write(name)
            f.write(data.tobytes())


if __name__ == "__main__":
    main()
