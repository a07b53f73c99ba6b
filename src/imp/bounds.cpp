// The bounds in force while reading, lowered only by tests.
#include "imp/imp.h"

namespace qv::imp {

namespace {

Bounds& inForce() {
  static Bounds b;
  return b;
}

}  // namespace

const Bounds& CurrentBounds() { return inForce(); }

ScopedBounds::ScopedBounds(const Bounds& b) : saved_(inForce()) { inForce() = b; }

ScopedBounds::~ScopedBounds() { inForce() = saved_; }

}  // namespace qv::imp
