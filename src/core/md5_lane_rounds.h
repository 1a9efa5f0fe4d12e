#pragma once

// The MD5 compression function written once over a vector of 32-bit lanes, each lane its own
// message. Included only by the kernel files, each compiled for its own instruction set: this
// header uses nothing of the standard library, so that no inline function of it is compiled
// here with instructions that another file would then share on a processor without them.
#include <cstddef>
#include <cstdint>

#include "core/md5_lane_kernels.h"

namespace md5_lanes {

// The sine-derived constants of the 64 steps.
constexpr uint32_t kStepConstants[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int kRotations[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The message word that step `step` adds.
constexpr int WordOfStep(int step) {
  const int i = step % 16;
  switch (step / 16) {
    case 0:
      return i;
    case 1:
      return (5 * i + 1) % 16;
    case 2:
      return (3 * i + 5) % 16;
    default:
      return (7 * i) % 16;
  }
}

// Ops is a set of static functions over Ops::Vector (see the kernel files): Add, Broadcast,
// Rotate<bits>, the four round functions F, G, H, I, and LoadWords, which gathers word w of
// every lane's block at an offset into words[w].
template <class Ops>
using Vector = typename Ops::Vector;

template <class Ops, int kRound>
[[gnu::always_inline]] inline Vector<Ops> Mix(Vector<Ops> b, Vector<Ops> c, Vector<Ops> d) {
  if constexpr (kRound == 0) return Ops::F(b, c, d);
  if constexpr (kRound == 1) return Ops::G(b, c, d);
  if constexpr (kRound == 2) return Ops::H(b, c, d);
  if constexpr (kRound == 3) return Ops::I(b, c, d);
}

// Steps kStep to 63. Each step changes its first argument; the next step takes the four in turn,
// which spares the copies of a, b, c and d that the usual unrolled listing writes out.
template <class Ops, int kStep>
[[gnu::always_inline]] inline void Steps(Vector<Ops>& a, Vector<Ops>& b, Vector<Ops>& c,
                                         Vector<Ops>& d, const Vector<Ops> (&words)[16]) {
  if constexpr (kStep < 64) {
    constexpr int kRound = kStep / 16;
    const Vector<Ops> sum =
        Ops::Add(Ops::Add(a, Mix<Ops, kRound>(b, c, d)),
                 Ops::Add(words[WordOfStep(kStep)], Ops::Broadcast(kStepConstants[kStep])));
    a = Ops::Add(b, Ops::template Rotate<kRotations[kRound][kStep % 4]>(sum));
    Steps<Ops, kStep + 1>(d, a, b, c, words);
  }
}

// Compresses `blocks` consecutive blocks of every lane into the lanes' states.
template <class Ops>
[[gnu::always_inline]] inline void Compress(LaneStates& states, const LaneBlocks& data,
                                            size_t blocks) {
  Vector<Ops> a = Ops::Load(states.a), b = Ops::Load(states.b);
  Vector<Ops> c = Ops::Load(states.c), d = Ops::Load(states.d);
  for (size_t block = 0; block < blocks; ++block) {
    Vector<Ops> words[16];
    Ops::LoadWords(data, block * 64, words);
    const Vector<Ops> a0 = a, b0 = b, c0 = c, d0 = d;
    Steps<Ops, 0>(a, b, c, d, words);
    a = Ops::Add(a, a0);
    b = Ops::Add(b, b0);
    c = Ops::Add(c, c0);
    d = Ops::Add(d, d0);
  }
  Ops::Store(states.a, a);
  Ops::Store(states.b, b);
  Ops::Store(states.c, c);
  Ops::Store(states.d, d);
}

}  // namespace md5_lanes
