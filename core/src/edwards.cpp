/*
 * Checks that 32 bytes encode a point on the Edwards curve and maps its y coordinate to the
 * Montgomery u, working on GMP integers modulo p = 2^255 - 19. Num frees each integer on every
 * return path.
 */
#include "edwards.hpp"

#include <gmp.h>

namespace edwards {
namespace {

// RAII for one GMP integer.
struct Num {
  mpz_t v;
  Num() { mpz_init(v); }
  explicit Num(unsigned long x) { mpz_init_set_ui(v, x); }
  Num(const Num&) = delete;
  Num& operator=(const Num&) = delete;
  ~Num() { mpz_clear(v); }
};

void from_le(Num& out, const Key32& bytes) { mpz_import(out.v, bytes.size(), -1, 1, 0, 0, bytes.data()); }

// mpz_export writes just the significant bytes, and none for zero, so the zeroed array supplies
// the high end. Values must be below 2^256.
Key32 to_le(const Num& value) {
  Key32 out{};
  size_t written = 0;
  mpz_export(out.data(), &written, -1, 1, 0, 0, value.v);
  return out;
}

}  // namespace

std::optional<Key32> montgomery_u(const Key32& encoded) {
  Num p, y, d, t, num, den, x2;
  mpz_ui_pow_ui(p.v, 2, 255);
  mpz_sub_ui(p.v, p.v, 19);

  Key32 y_bytes = encoded;
  // The top bit carries the sign of x; the other 255 bits are y.
  const bool x_sign = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7F;
  from_le(y, y_bytes);
  // Values from p up would be second encodings of small y, so they are refused rather than
  // reduced.
  if (mpz_cmp(y.v, p.v) >= 0) {
    return std::nullopt;
  }

  // d = -121665 / 121666
  mpz_set_ui(t.v, 121666);
  mpz_invert(d.v, t.v, p.v);
  mpz_mul_ui(d.v, d.v, 121665);
  mpz_neg(d.v, d.v);
  mpz_mod(d.v, d.v, p.v);

  // x^2 = (y^2 - 1) / (d y^2 + 1); the denominator is never zero since d is no square.
  Num y2;
  mpz_mul(y2.v, y.v, y.v);
  mpz_mod(y2.v, y2.v, p.v);
  mpz_sub_ui(num.v, y2.v, 1);
  mpz_mod(num.v, num.v, p.v);
  mpz_mul(den.v, d.v, y2.v);
  mpz_add_ui(den.v, den.v, 1);
  mpz_mod(den.v, den.v, p.v);
  mpz_invert(den.v, den.v, p.v);
  mpz_mul(x2.v, num.v, den.v);
  mpz_mod(x2.v, x2.v, p.v);

  if (mpz_sgn(x2.v) == 0) {
    // When x is 0 there is no negative twin, so a set sign bit encodes nothing.
    if (x_sign) {
      return std::nullopt;
    }
  } else {
    // Euler's criterion: a square has x2^((p-1)/2) = 1.
    Num exponent, legendre;
    mpz_sub_ui(exponent.v, p.v, 1);
    mpz_fdiv_q_2exp(exponent.v, exponent.v, 1);
    mpz_powm(legendre.v, x2.v, exponent.v, p.v);
    if (mpz_cmp_ui(legendre.v, 1) != 0) {
      return std::nullopt;
    }
  }

  Num u, one_minus_y;
  mpz_ui_sub(one_minus_y.v, 1, y.v);
  mpz_mod(one_minus_y.v, one_minus_y.v, p.v);
  // Zero has no inverse, so y = 1 must leave before the division.
  if (mpz_sgn(one_minus_y.v) == 0) {
    return Key32{};
  }
  mpz_invert(one_minus_y.v, one_minus_y.v, p.v);
  mpz_add_ui(u.v, y.v, 1);
  // The sign of x plays no part in u. For example, y = 0 gives u = 1.
  mpz_mul(u.v, u.v, one_minus_y.v);
  mpz_mod(u.v, u.v, p.v);
  return to_le(u);
}

}  // namespace edwards
