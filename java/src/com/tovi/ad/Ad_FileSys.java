package com.tovi.ad;

import java.io.File;
import java.util.ArrayList;
import java.util.List;

/**
 * File-name operations for the native library. Each answers true on success and never throws.
 * Paths arrive as Java strings decoded from UTF-8.
 */
public final class Ad_FileSys {
  private static final List<String> cacheChecks = new ArrayList<String>();
  private static final List<String> calls = new ArrayList<String>();

  private Ad_FileSys() {}

  private static void record(String call) {
    synchronized (calls) {
      calls.add(call);
    }
  }

  public static boolean is_file_exist(String path) {
    record("is_file_exist " + path);
    try {
      return new File(path).exists();
    } catch (Throwable t) {
      return false;
    }
  }

  public static boolean rename_file(String from, String to) {
    record("rename_file " + from + " " + to);
    try {
      return new File(from).renameTo(new File(to));
    } catch (Throwable t) {
      return false;
    }
  }

  public static boolean delete_file(String path) {
    record("delete_file " + path);
    try {
      File f = new File(path);
      return f.isFile() && f.delete();
    } catch (Throwable t) {
      return false;
    }
  }

  /** Deletes a directory with everything in it. */
  public static boolean delete_dir(String path) {
    record("delete_dir " + path);
    try {
      File dir = new File(path);
      return dir.isDirectory() && deleteTree(dir);
    } catch (Throwable t) {
      return false;
    }
  }

  /** Creates a directory and any missing parents; true when it exists afterwards. */
  public static boolean create_dir(String path) {
    record("create_dir " + path);
    try {
      File dir = new File(path);
      return dir.isDirectory() || dir.mkdirs();
    } catch (Throwable t) {
      return false;
    }
  }

  /** Called once at load with the cache root: makes sure the root directory exists. */
  public static void checkToviCacheLogic(String root) {
    synchronized (cacheChecks) {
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

  /** The roots that {@link #checkToviCacheLogic} was called with, in order. */
  public static List<String> cacheChecks() {
    synchronized (cacheChecks) {
      return new ArrayList<String>(cacheChecks);
    }
  }

  /** Every name operation asked so far ("method path..."), in order. */
  public static List<String> calls() {
    synchronized (calls) {
      return new ArrayList<String>(calls);
    }
  }

  public static void clearCalls() {
    synchronized (calls) {
      calls.clear();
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
