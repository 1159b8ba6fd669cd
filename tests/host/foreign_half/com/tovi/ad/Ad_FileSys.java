package com.tovi.ad;

import java.io.File;

public class Ad_FileSys {
  public static boolean is_file_exist(String path) {
    return new File(path).exists();
  }

  public static boolean rename_file(String from, String to) {
    return new File(from).renameTo(new File(to));
  }

  public static boolean delete_file(String path) {
    return new File(path).delete();
  }

  public static boolean delete_dir(String path) {
    return new File(path).delete();
  }

  public static boolean create_dir(String path) {
    return new File(path).mkdir();
  }

  public static void checkToviCacheLogic(String root) {
    toviad.probe.LoadProbe.cacheCheck(root);
  }
}
