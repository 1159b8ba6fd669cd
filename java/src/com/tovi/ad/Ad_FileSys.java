package com.tovi.ad;

import java.io.File;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * File-name operations for the native library. Each answers true on success and never throws.
 * Paths arrive as Java strings decoded from UTF-8.
 *
 * <p>Nothing here grows with use: the name operations are kept only while a test has asked for
 * them ({@link #recordCalls}), and then only the last ones, and the cache checks (one per load)
 * only the last {@link #CACHE_CHECKS_KEPT}.
 */
public final class Ad_FileSys {
  /** How many cache roots {@link #cacheChecks} keeps: the check comes once per load. */
  public static final int CACHE_CHECKS_KEPT = 16;

  private static final Object recordLock = new Object();
  private static final Ring cacheChecks = new Ring(CACHE_CHECKS_KEPT);
  // Name operations, kept only while recording is on (null while off, the
  // default).
  private static Ring calls = null;

  private Ad_FileSys() {}

  // Keeps "method path" or "method from to" while recording is on; the text
  // is not even made otherwise.
  private static void record(String method, String path, String other) {
    synchronized (recordLock) {
      if (calls != null) {
        calls.add(other == null ? method + " " + path : method + " " + path + " " + other);
      }
    }
  }

  public static boolean is_file_exist(String path) {
    record("is_file_exist", path, null);
    try {
      return new File(path).exists();
    } catch (Throwable t) {
      return false;
    }
  }

  public static boolean rename_file(String from, String to) {
    record("rename_file", from, to);
    try {
      return new File(from).renameTo(new File(to));
    } catch (Throwable t) {
      return false;
    }
  }

  public static boolean delete_file(String path) {
    record("delete_file", path, null);
    try {
      File f = new File(path);
      return f.isFile() && f.delete();
    } catch (Throwable t) {
      return false;
    }
  }

  /** Deletes a directory with everything in it. */
  public static boolean delete_dir(String path) {
    record("delete_dir", path, null);
    try {
      File dir = new File(path);
      return dir.isDirectory() && deleteTree(dir);
    } catch (Throwable t) {
      return false;
    }
  }

  /** Creates a directory and any missing parents; true when it exists afterwards. */
  public static boolean create_dir(String path) {
    record("create_dir", path, null);
    try {
      File dir = new File(path);
      return dir.isDirectory() || dir.mkdirs();
    } catch (Throwable t) {
      return false;
    }
  }

  /** Called once at load with the cache root: makes sure the root directory exists. */
  public static void checkToviCacheLogic(String root) {
    synchronized (recordLock) {
      cacheChecks.add(root);
    }
    try {
      if (root != null) {
        new File(root).mkdirs();
      }
    } catch (Throwable t) {
      // The library does not look at the outcome.
    }
  }

  /**
   * The roots that {@link #checkToviCacheLogic} was called with, in order: the last {@link
   * #CACHE_CHECKS_KEPT} of them.
   */
  public static List<String> cacheChecks() {
    synchronized (recordLock) {
      return cacheChecks.list();
    }
  }

  /**
   * Starts keeping the last {@code capacity} name operations ("method path..."), forgetting any
   * kept before; 0 or less stops keeping them. Off until asked for (tests ask).
   */
  public static void recordCalls(int capacity) {
    synchronized (recordLock) {
      calls = capacity > 0 ? new Ring(capacity) : null;
    }
  }

  /** The name operations kept since recording started or was cleared, oldest first. */
  public static List<String> calls() {
    synchronized (recordLock) {
      return calls == null ? new ArrayList<String>() : calls.list();
    }
  }

  /** Forgets the name operations kept so far; recording stays as it is. */
  public static void clearCalls() {
    synchronized (recordLock) {
      if (calls != null) {
        calls.clear();
      }
    }
  }

  /** The last {@code capacity} texts added, oldest first. */
  private static final class Ring {
    private final String[] items;
    private int next = 0;
    private int size = 0;

    Ring(int capacity) {
      items = new String[capacity];
    }

    void add(String item) {
      items[next] = item;
      next = (next + 1) % items.length;
      if (size < items.length) {
        size++;
      }
    }

    void clear() {
      Arrays.fill(items, null);
      next = 0;
      size = 0;
    }

    List<String> list() {
      List<String> out = new ArrayList<String>(size);
      int first = (next - size + items.length) % items.length;
      for (int i = 0; i < size; i++) {
        out.add(items[(first + i) % items.length]);
      }
      return out;
    }
  }

  private static boolean deleteTree(File f) {
    File[] children = f.listFiles();
    if (children != null) {
      for (File c : children) {
        if (c.isDirectory()) {
          deleteTree(c);
        } else {
          c.delete();
        }
      }
    }
    return f.delete();
  }
}
