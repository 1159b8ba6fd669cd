package com.tovi.ad;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.LinkedHashMap;
import java.util.Map;

/**
 * The 10168-byte cache record of an ad location ("data.txt"), written and read independently of the
 * library from its field table: integers 32-bit little-endian, texts from the field's first byte
 * and NUL-padded to the field's end (at most size - 1 bytes of text), no padding between fields.
 */
final class CacheRecord {
  static final int SIZE = 10168;

  /** One field: its key (as in {@link AdXml#KEYS}), offset and size. */
  static final class Field {
    final String key;
    final int offset;
    final int size;

    Field(String key, int offset, int size) {
      this.key = key;
      this.offset = offset;
      this.size = size;
    }

    boolean number() {
      return AdXml.isNumber(key);
    }
  }

  static final Field[] FIELDS = layout();

  private static Field[] layout() {
    java.util.List<Field> f = new java.util.ArrayList<>();
    f.add(new Field("result", 0, 16));
    f.add(new Field("name", 16, 128));
    f.add(new Field("category", 144, 4));
    for (int g = 0; g < 3; g++) {
      int base = 148 + g * 1284;
      f.add(new Field("type" + (g + 1), base, 4));
      f.add(new Field("target" + (g + 1), base + 4, 256));
      f.add(new Field("content" + (g + 1), base + 260, 512));
      f.add(new Field("reportUrl" + (g + 1), base + 772, 512));
    }
    f.add(new Field("text", 4000, 1024));
    f.add(new Field("murl", 5024, 1024));
    f.add(new Field("height", 6048, 4));
    f.add(new Field("width", 6052, 4));
    f.add(new Field("loop", 6056, 4));
    f.add(new Field("duration", 6060, 4));
    f.add(new Field("interval", 6064, 4));
    f.add(new Field("req_amount", 6068, 4));
    f.add(new Field("filePath", 6072, 1024));
    f.add(new Field("clickUrl", 7096, 1024));
    f.add(new Field("exposureUrlS", 8120, 1024));
    f.add(new Field("exposureUrlE", 9144, 1024));
    return f.toArray(new Field[0]);
  }

  private CacheRecord() {}

  /** A record of the given fields (keys of {@link AdXml#KEYS}; missing texts empty, numbers 0). */
  static byte[] encode(Map<String, Object> values) {
    ByteBuffer b = ByteBuffer.allocate(SIZE).order(ByteOrder.LITTLE_ENDIAN);
    for (Field f : FIELDS) {
      Object v = values.get(f.key);
      if (v == null) {
        continue;
      }
      if (f.number()) {
        b.putInt(f.offset, ((Number) v).intValue());
      } else {
        byte[] t = ((String) v).getBytes(StandardCharsets.UTF_8);
        int n = Math.min(t.length, f.size - 1);
        for (int i = 0; i < n; i++) {
          b.put(f.offset + i, t[i]);
        }
      }
    }
    return b.array();
  }

  /** The fields of a record: texts up to their first NUL (an empty text as null). */
  static Map<String, Object> decode(byte[] record) {
    ByteBuffer b = ByteBuffer.wrap(record).order(ByteOrder.LITTLE_ENDIAN);
    Map<String, Object> m = new LinkedHashMap<>();
    for (Field f : FIELDS) {
      if (f.offset + f.size > record.length) {
        m.put(f.key, f.number() ? 0 : null);
        continue;
      }
      if (f.number()) {
        m.put(f.key, b.getInt(f.offset));
      } else {
        int n = 0;
        while (n < f.size && record[f.offset + n] != 0) {
          n++;
        }
        m.put(f.key, n == 0 ? null : new String(record, f.offset, n, StandardCharsets.UTF_8));
      }
    }
    return m;
  }

  /** The filePath a record file names, or null when the file is not a whole record. */
  static String filePathOf(java.io.File f) {
    try {
      byte[] b = java.nio.file.Files.readAllBytes(f.toPath());
      return b.length == SIZE ? String.valueOf(decode(b).get("filePath")) : null;
    } catch (java.io.IOException e) {
      return null;
    }
  }

  /** True when the file holds exactly one record that names a media file. */
  static boolean isWhole(java.io.File f) {
    String p = filePathOf(f);
    return p != null && !p.equals("null");
  }

  /** True when the file holds exactly one record of the ad named {@code name}. */
  static boolean isStored(java.io.File f, String name) {
    try {
      byte[] b = java.nio.file.Files.readAllBytes(f.toPath());
      return b.length == SIZE && name.equals(String.valueOf(decode(b).get("name")));
    } catch (java.io.IOException e) {
      return false;
    }
  }
}
