"""A shoebox room simulated from Python: the echogram of each octave band and
its Schroeder decay, with T30 in the legend.

    PYTHONPATH=build/python /usr/bin/python3 examples/room_echogram.py room.png
"""

import sys

import matplotlib.pyplot as plt
import numpy as np

from acoustic_bsdf import room

shoebox = room.Room.shoebox((10, 7, 4), absorption=[0.05, 0.08, 0.1, 0.15, 0.2, 0.3], scattering=1)
result = shoebox.simulate(sources=(2, 3, 1.5), receivers=(7, 4, 1.7), rays=50000, seed=1)

fig, (energy, decay) = plt.subplots(2, 1, sharex=True, figsize=(8, 6))
for band, hz in enumerate(result.bands_hz):
    echogram = result.echogram[0, band]
    level = 10 * np.log10(np.where(echogram > 0, echogram / echogram.max(), np.nan))
    energy.plot(result.times, level, lw=0.6, label=f"{hz:g} Hz")
    t30 = result.parameters["t30"][0, band]
    decay.plot(result.times, result.decay_db[0, band], label=f"{hz:g} Hz: T30 {t30:.2f} s")
energy.set_ylabel("energy, dB re peak")
energy.set_ylim(-80, 2)
energy.legend(ncol=3, fontsize="small")
decay.set_ylabel("Schroeder decay, dB")
decay.set_xlabel("time, s")
decay.set_ylim(-70, 2)
decay.legend(ncol=2, fontsize="small")
energy.set_title("Shoebox 10 × 7 × 4 m, 50 000 rays per band")
fig.savefig(sys.argv[1] if len(sys.argv) > 1 else "room.png", dpi=120, bbox_inches="tight")
