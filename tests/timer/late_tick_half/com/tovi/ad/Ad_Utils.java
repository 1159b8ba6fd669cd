package com.tovi.ad;

import java.util.Timer;
import java.util.TimerTask;

/**
 * Stands in for the reference Ad_Utils (it comes first on the class path) with one difference:
 * while the gate is closed, every tick that has begun waits at it before it reaches the native
 * handler, as a tick does that had already begun when its timer was cancelled. It passes back the
 * id it was given, as the Java contract asks.
 */
public final class Ad_Utils {
  private static final Object lock = new Object();
  private static boolean gateOpen = true;
  private static int waiting = 0;
  private static int delivered = 0;
  private static int lastId = 0;
  private static volatile boolean wifi = true;

  private Ad_Utils() {}

  public static native void ad_utils_timer_handler(int id);

  public static native void ad_utils_jnitest();

  public static Throwable loadNative() {
    return null;
  }

  public static Timer CreateTimer(final int id, int ms, Object task) {
    synchronized (lock) {
      lastId = id;
    }
    Timer timer = new Timer("toviad-timer-" + id, true);
    timer.schedule(
        new TimerTask() {
          @Override
          public void run() {
            synchronized (lock) {
              waiting++;
              lock.notifyAll();
              while (!gateOpen) {
                try {
                  lock.wait();
                } catch (InterruptedException e) {
                  return;
                }
              }
              waiting--;
            }
            ad_utils_timer_handler(id);
            synchronized (lock) {
              delivered++;
              lock.notifyAll();
            }
          }
        },
        ms > 0 ? ms : 0,
        ms > 0 ? ms : 10);
    return timer;
  }

  public static void closeGate() {
    synchronized (lock) {
      gateOpen = false;
    }
  }

  public static void openGate() {
    synchronized (lock) {
      gateOpen = true;
      lock.notifyAll();
    }
  }

  /** Starts the count of delivered ticks again from 0. */
  public static void resetCounts() {
    synchronized (lock) {
      delivered = 0;
    }
  }

  /** Waits until n ticks wait at the closed gate; false after timeoutMs. */
  public static boolean awaitWaiting(int n, long timeoutMs) throws InterruptedException {
    return await(true, n, timeoutMs);
  }

  /**
   * Waits until n ticks have returned from the native handler since the last {@link
   * #resetCounts}; false after timeoutMs.
   */
  public static boolean awaitDelivered(int n, long timeoutMs) throws InterruptedException {
    return await(false, n, timeoutMs);
  }

  private static boolean await(boolean atGate, int n, long timeoutMs) throws InterruptedException {
    long end = System.nanoTime() + timeoutMs * 1_000_000L;
    synchronized (lock) {
      while ((atGate ? waiting : delivered) < n) {
        long left = (end - System.nanoTime()) / 1_000_000L;
        if (left <= 0) {
          return false;
        }
        lock.wait(left);
      }
      return true;
    }
  }

  /** The id that the last CreateTimer was given. */
  public static int lastId() {
    synchronized (lock) {
      return lastId;
    }
  }

  public static boolean OnWiFiNetwork() {
    return wifi;
  }

  public static void setWiFi(boolean onWiFi) {
    wifi = onWiFi;
  }

  public static void setFailCreateTimer(boolean fail) {}
}
