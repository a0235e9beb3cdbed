"""The lobe of AcousticBSDF at 60 degrees incidence: the value and the density
over outgoing angles in the plane of incidence, one array call each, on a
polar plot with a logarithmic radius.

    PYTHONPATH=build/python /usr/bin/python3 examples/lobe.py lobe.png
"""

import sys

import matplotlib.pyplot as plt
import numpy as np

import acoustic_bsdf

bsdf = acoustic_bsdf.AcousticBSDF("llvm_ad_acoustic", absorption=0.2, scattering=0.3, specular_lobe_width=0.2)
theta_i = np.radians(60)
wi = np.array([np.sin(theta_i), 0, np.cos(theta_i)], np.float32)
theta_o = np.linspace(-np.pi / 2, np.pi / 2, 721)[1:-1]
wo = np.stack([np.sin(theta_o), np.zeros_like(theta_o), np.cos(theta_o)], axis=1).astype(np.float32)

value, density = bsdf.eval(wi, wo), bsdf.pdf(wi, wo)

ax = plt.subplot(projection="polar")
ax.set_theta_zero_location("N")
ax.set_theta_direction(-1)  # +x to the right: wi on the right, its mirror on the left
ax.set_thetamin(-90)
ax.set_thetamax(90)
ax.set_rscale("symlog", linthresh=1e-2)
ax.plot(theta_o, value, label="eval (value × cos θo)")
ax.plot(theta_o, density, "--", label="pdf")
top = ax.get_rmax()
ax.plot([theta_i, theta_i], [0, top], ":", color="gray", label="wi, and its mirror direction")
ax.plot([-theta_i, -theta_i], [0, top], ":", color="gray")
ax.legend(loc="lower left", fontsize="small")
ax.set_title("AcousticBSDF at 60° incidence, lobe width 0.2")
plt.savefig(sys.argv[1] if len(sys.argv) > 1 else "lobe.png", dpi=120, bbox_inches="tight")
