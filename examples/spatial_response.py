"""A binaural response of a shoebox room from Python, and a dry recording
heard through it: the auralisation written as a stereo WAV.

    PYTHONPATH=build/python /usr/bin/python3 examples/spatial_response.py out/wet.wav
"""

import os
import sys
import wave

import numpy as np

import acoustic_bsdf
from acoustic_bsdf import room

shoebox = room.Room.shoebox((10, 7, 4), absorption=[0.05, 0.08, 0.1, 0.15, 0.2, 0.3], scattering=0.5)
result = shoebox.simulate(sources=(2, 5, 1.5), receivers=(7, 3.5, 1.7), rays=20000, seed=1, spatial=True)
# The listener faces the source's wall (-x): the source is to its front right.
ir = result.impulse_response(pair=0, format="binaural", listener_front=(-1, 0, 0))  # (samples, 2), 48 kHz

with wave.open(os.path.join(os.path.dirname(__file__), "dry-clicks.wav")) as dry_file:
    dry = np.frombuffer(dry_file.readframes(dry_file.getnframes()), dtype="<i2") / 32768.0
wet = acoustic_bsdf.auralize(dry, ir, 48000)                                         # (samples, 2)
wet *= 10 ** (-1 / 20) / np.max(np.abs(wet))                                         # peak at -1 dBFS

with wave.open(sys.argv[1], "wb") as out:
    out.setnchannels(2)
    out.setsampwidth(2)
    out.setframerate(48000)
    out.writeframes(np.round(wet * 32767).astype("<i2").tobytes())
print(f"{sys.argv[1]}: {len(wet) / 48000:.2f} s, left and right")
