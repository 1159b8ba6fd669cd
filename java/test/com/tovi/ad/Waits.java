package com.tovi.ad;

import java.util.function.BooleanSupplier;

/** Bounded waiting for conditions that other threads make true. */
final class Waits {
  private Waits() {}

  static boolean eventually(BooleanSupplier condition, long timeoutMs) throws InterruptedException {
    long end = System.nanoTime() + timeoutMs * 1_000_000L;
    while (System.nanoTime() < end) {
      if (condition.getAsBoolean()) {
        return true;
      }
      Thread.sleep(2);
    }
    return condition.getAsBoolean();
  }

  /** Live threads whose name starts with prefix. */
  static long threadsNamed(String prefix) {
    return Thread.getAllStackTraces().keySet().stream()
        .filter(t -> t.isAlive() && t.getName().startsWith(prefix))
        .count();
  }
}
