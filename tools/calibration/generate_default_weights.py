#!/usr/bin/env python3
"""Generates the default whitening-weight sets that the library compiles in.

The library carries one weight set per known Tarsel 30 box: 8 receive channels of 4096
8-bit weights, channel 0 first. The sets written here are synthetic stand-ins shaped like
measured ones, produced by a fixed recipe so that anyone can regenerate and check them:

* every channel starts with a run of 7 to 24 zero weights at the lowest bins (the DSP
  never looks at the bins right next to DC);
* above that run a channel has a base level, a slow ripple (three sinusoids) and a little
  per-bin jitter, so the channel averages lie between about 55 and 145;
* a broad hump lifts the weights around the band edge at bin 2048, where the receive
  chain's own noise is weakest, so the strongest weights sit in bins 1792 to 2303; one set
  (the box "TSL-30-012") has its hump low in the band instead, as a box with an odd
  front end would;
* every weight lies between 0 and 253.

Randomness comes from a splitmix64 generator seeded with the set's index, so the output
depends on nothing but this file.

The output file holds the 15 distinct sets one after another (32,768 bytes each), in the
order of DISTINCT_KEYS. Two further boxes share the data of another one (SHARED_ROWS); the
library's lookup table maps each of the 17 box identifiers to its set.

Usage:
    generate_default_weights.py OUTPUT          write the data file
    generate_default_weights.py --check FILE    exit 1 unless FILE holds exactly this output
"""

import argparse
import math
import sys

CHANNELS = 8
BINS = 4096
SET_BYTES = CHANNELS * BINS

# Box identifiers in the library's table order.
KEYS = [
    "TSL-30-000", "TSL-30-002", "TSL-30-004", "TSL-30-005", "TSL-30-006", "TSL-30-008",
    "TSL-30-009", "TSL-30-010", "TSL-30-011", "TSL-30-012", "TSL-30-013", "TSL-30-014",
    "TSL-30-015", "TSL-30-016", "TSL-30-017", "TSL-30-018", "TSL-30-019",
]
# Boxes that carry the same weights as another box.
SHARED_ROWS = {"TSL-30-016": "TSL-30-015", "TSL-30-017": "TSL-30-014"}
DISTINCT_KEYS = [key for key in KEYS if key not in SHARED_ROWS]
# The one box whose strongest weights are not at the band edge.
ODD_BOX = "TSL-30-012"

BAND_EDGE = 2048
MAX_WEIGHT = 253
MASK64 = (1 << 64) - 1


class SplitMix64:
    def __init__(self, seed):
        self.state = seed & MASK64

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK64
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        return z ^ (z >> 31)

    def uniform(self, low, high):
        """A float in [low, high), from the top 53 bits."""
        return low + (high - low) * ((self.next() >> 11) / float(1 << 53))

    def integer(self, low, high):
        """An integer in [low, high]."""
        return low + self.next() % (high - low + 1)


def channel_weights(rng, odd):
    zeros = rng.integer(7, 24)
    base = rng.uniform(58.0, 118.0)
    hump_height = rng.uniform(0.8, 1.3)
    hump_width = rng.uniform(90.0, 160.0)
    hump_centre = rng.uniform(600.0, 800.0) if odd else BAND_EDGE + rng.uniform(-60.0, 60.0)
    ripples = [(rng.uniform(0.01, 0.04), rng.uniform(1.0, 9.0), rng.uniform(0.0, 2 * math.pi))
               for _ in range(3)]
    weights = bytearray(BINS)
    for k in range(zeros, BINS):
        x = k / BINS
        ripple = sum(a * math.sin(2 * math.pi * cycles * x + phase) for a, cycles, phase in ripples)
        hump = hump_height * math.exp(-(((k - hump_centre) / hump_width) ** 2))
        value = base * (1.0 + ripple + hump) + rng.uniform(-3.0, 3.0)
        weights[k] = max(1, min(MAX_WEIGHT, int(round(value))))
    return bytes(weights)


def weight_set(index, odd):
    rng = SplitMix64(0x7A11_C0DE + index)
    return b"".join(channel_weights(rng, odd) for _ in range(CHANNELS))


def check_properties(key, data):
    odd = key == ODD_BOX
    for c in range(CHANNELS):
        channel = data[c * BINS:(c + 1) * BINS]
        zeros = next(k for k, w in enumerate(channel) if w != 0)
        average = sum(channel) / BINS
        strongest = max(range(BINS), key=lambda k: channel[k])
        assert 7 <= zeros <= 24, (key, c, zeros)
        assert max(channel) <= MAX_WEIGHT, (key, c)
        assert 55.0 <= average <= 145.0, (key, c, average)
        assert (1792 <= strongest <= 2303) != odd, (key, c, strongest)


def generate():
    sets = []
    for index, key in enumerate(DISTINCT_KEYS):
        data = weight_set(index, key == ODD_BOX)
        check_properties(key, data)
        sets.append(data)
    return b"".join(sets)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("path")
    parser.add_argument("--check", action="store_true",
                        help="compare the file with the generated data instead of writing it")
    args = parser.parse_args()
    data = generate()
    if args.check:
        with open(args.path, "rb") as f:
            if f.read() != data:
                print(f"{args.path} differs from the generated weight sets", file=sys.stderr)
                return 1
        return 0
    with open(args.path, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
