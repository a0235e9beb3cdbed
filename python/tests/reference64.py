"""The reflection model again in float64 NumPy, from the published formulas
rather than from the package: Beckmann's normal density, Smith's masking by
Walter's rational approximation, the two lobes mixed by scattering and
scaled by 1 - absorption; and the drawing of directions, by the concentric
disk mapping for the diffuse lobe and by reflection about a normal visible
from wi (Heitz and d'Eon 2014) for the specular one, its slope solved from
its distribution function to convergence.

Rows are lanes: directions (N, 3) in the local frame with +z the normal."""

import math

import numpy as np

MIN_ROUGHNESS = 1e-4
ALL = 0xFFFFFFFF

_erf = np.vectorize(math.erf, otypes=[float])


def lobes_enabled(component=-1, flags=None):
    """(specular, diffuse): component 0 and flag 0x8 are the specular lobe, 1 and 0x2 the diffuse one."""
    flags = ALL if flags is None else flags
    component = component & ALL
    return tuple((flags == ALL or flags & bit != 0) and component in (ALL, index)
                 for index, bit in ((0, 0x8), (1, 0x2)))


def beckmann(m, alpha):
    z2 = m[:, 2] ** 2
    s = (m[:, 0] ** 2 + m[:, 1] ** 2) / alpha**2
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        d = np.exp(-s / z2) / (np.pi * alpha**2 * z2 * z2)
    return np.where(m[:, 2] * d > 1e-20, d, 0.0)


def masking(v, m, alpha):
    t = alpha**2 * (v[:, 0] ** 2 + v[:, 1] ** 2)
    with np.errstate(divide="ignore", invalid="ignore"):
        a = 1.0 / np.sqrt(t / v[:, 2] ** 2)
        rational = (3.535 * a + 2.181 * a * a) / (1.0 + 2.276 * a + 2.577 * a * a)
    g = np.where(t == 0, 1.0, np.where(a >= 1.6, 1.0, rational))
    return np.where(np.sum(v * m, axis=1) * v[:, 2] <= 0, 0.0, g)


def lobes(wi, wo, width):
    """The specular lobe's value and density, the diffuse lobe's, and the mask of valid pairs."""
    alpha = max(width, MIN_ROUGHNESS)
    with np.errstate(divide="ignore", invalid="ignore"):
        h = (wi + wo) / np.linalg.norm(wi + wo, axis=1)[:, None]
        d, g_in = beckmann(h, alpha), masking(wi, h, alpha)
        cos_i, cos_o = wi[:, 2], wo[:, 2]
        specular_value = d * g_in * masking(wo, h, alpha) / (4 * cos_i)
        specular_density = d * g_in / (4 * cos_i)
    return specular_value, specular_density, cos_o / np.pi, (cos_i > 0) & (cos_o > 0)


def channels_of(x):
    """A parameter as rows that broadcast against (N, channels): a number, one per channel, or (N, 1) per lane."""
    x = np.asarray(x, np.float64)
    return x if x.ndim == 2 else x.reshape(1, -1)


def eval64(wi, wo, absorption, scattering, width, component=-1, flags=None):
    """(N, channels): every channel with its own absorption and scattering; a disabled lobe gives 0."""
    specular_on, diffuse_on = lobes_enabled(component, flags)
    specular, _, diffuse, valid = lobes(wi, wo, width)
    a, s = channels_of(absorption), channels_of(scattering)
    value = (1 - a) * ((1 - s) * (specular[:, None] if specular_on else 0) + s * (diffuse[:, None] if diffuse_on else 0))
    return np.where(valid[:, None], value, 0.0)


def pdf64(wi, wo, scattering, width, component=-1, flags=None):
    """Mixed by the first channel of scattering clamped to [0, 1], or the one enabled lobe alone."""
    specular_on, diffuse_on = lobes_enabled(component, flags)
    _, specular, diffuse, valid = lobes(wi, wo, width)
    if not (specular_on or diffuse_on):
        return np.zeros(len(wi))
    s = np.clip(channels_of(scattering)[:, 0], 0, 1)
    diffuse_weight = s if specular_on and diffuse_on else float(diffuse_on)
    return np.where(valid, (1 - diffuse_weight) * specular + diffuse_weight * diffuse, 0.0)


def solve_increasing(f, target, lo, hi, steps=80):
    """Per row, the x in [lo, hi] where the increasing f reaches target, by bisection."""
    lo, hi = np.broadcast_arrays(np.asarray(lo, float), np.asarray(hi, float))
    lo, hi = lo.copy(), hi.copy()
    for _ in range(steps):
        mid = 0.5 * (lo + hi)
        below = f(mid) < target
        lo, hi = np.where(below, mid, lo), np.where(below, hi, mid)
    return 0.5 * (lo + hi)


def cosine_hemisphere(u):
    """The square [0, 1)² onto the unit disk (square rings to circles), lifted onto the hemisphere."""
    a, b = 2 * u[:, 0] - 1, 2 * u[:, 1] - 1
    a_rules = np.abs(a) >= np.abs(b)
    r = np.where(a_rules, a, b)
    with np.errstate(divide="ignore", invalid="ignore"):
        phi = np.where(a_rules, np.pi / 4 * (b / a), np.pi / 2 - np.pi / 4 * (a / b))
    phi = np.where(r == 0, 0.0, phi)
    x, y = r * np.cos(phi), r * np.sin(phi)
    return np.stack([x, y, np.sqrt(np.maximum(0, 1 - x * x - y * y))], axis=1)


def visible_normal(wi, alpha, u):
    """Stretch wi to unit roughness, draw a visible slope there at azimuth 0, turn it to wi's azimuth,
    unstretch. Along x the visible slopes have the density (1 - x tan θ) exp(-x²) for x < cot θ, whose
    integral from -∞ is in proportion to 1 + erf(x) + tan θ / √π exp(-x²); along y they are Gaussian."""
    u = np.clip(u, 1e-6, 0.999999)
    w = wi * np.array([alpha, alpha, 1.0])
    w /= np.linalg.norm(w, axis=1)[:, None]
    r = np.hypot(w[:, 0], w[:, 1])
    safe_r = np.where(r > 0, r, 1)
    cos_phi, sin_phi = np.where(r > 0, w[:, 0] / safe_r, 1), w[:, 1] / safe_r
    tan_theta = r / w[:, 2]
    with np.errstate(divide="ignore"):
        cot_theta = 1 / tan_theta
    k = tan_theta / np.sqrt(np.pi)
    cumulative = lambda x: 1 + _erf(x) + k * np.exp(-x * x)
    top = np.minimum(cot_theta, 7.0)
    sx = solve_increasing(cumulative, u[:, 0] * cumulative(top), -7.0, top)
    sy = solve_increasing(_erf, 2 * u[:, 1] - 1, -7.0, 7.0)
    tx = alpha * (cos_phi * sx - sin_phi * sy)
    ty = alpha * (sin_phi * sx + cos_phi * sy)
    m = np.stack([-tx, -ty, np.ones_like(tx)], axis=1)
    return m / np.linalg.norm(m, axis=1)[:, None]


def sample64(wi, sample1, sample2, scattering, width, component=-1, flags=None):
    """(wo, lobe) drawn for each row of wi: the specular lobe (0) where sample1 exceeds the first channel
    of scattering clamped to [0, 1], else the diffuse lobe (1); a single enabled lobe always."""
    specular_on, diffuse_on = lobes_enabled(component, flags)
    wi, u = np.broadcast_to(np.asarray(wi, float), (len(sample1), 3)), np.asarray(sample2, float)
    s = np.clip(channels_of(scattering)[:, 0], 0, 1)
    specular = sample1 > s if specular_on and diffuse_on else np.full(len(sample1), specular_on)
    m = visible_normal(wi, max(width, MIN_ROUGHNESS), u)
    reflected = 2 * np.sum(wi * m, axis=1)[:, None] * m - wi
    return np.where(specular[:, None], reflected, cosine_hemisphere(u)), np.where(specular, 0, 1)
