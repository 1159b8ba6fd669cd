package com.tovi.ad;

import java.nio.charset.StandardCharsets;
import java.util.LinkedHashMap;
import java.util.Map;

/**
 * Builds ad-server answers. The library reads them by plain tag search (the n-th opening tag up to
 * the next closing tag of that name), so the builder writes each element as {@code <tag>value</tag>}
 * with no attributes; the three target groups are written in order, group 1 first.
 *
 * <p>Keys are the answer's tag names, with the group elements numbered 1 to 3 ({@code type1},
 * {@code target2}, ...). {@link #expected()} gives what a view should receive for the answer
 * (texts as written, a missing or empty text null, a missing number -1), before the library replaces the
 * media URL in {@code filePath} by the local path.
 */
final class AdXml {
  /** Every field of an ad, in the order the library stores them. */
  static final String[] KEYS = {
    "result", "name", "category",
    "type1", "target1", "content1", "reportUrl1",
    "type2", "target2", "content2", "reportUrl2",
    "type3", "target3", "content3", "reportUrl3",
    "text", "murl", "height", "width", "loop", "duration", "interval", "req_amount",
    "filePath", "clickUrl", "exposureUrlS", "exposureUrlE",
  };

  static boolean isNumber(String key) {
    return key.equals("category") || key.startsWith("type") || key.equals("height")
        || key.equals("width") || key.equals("loop") || key.equals("duration")
        || key.equals("interval") || key.equals("req_amount");
  }

  private final Map<String, String> values = new LinkedHashMap<>();

  /** A text ad (category 1). */
  static AdXml text(String name, String text) {
    return new AdXml().set("result", "true").set("name", name).set("category", 1)
        .set("text", text);
  }

  /** An ad with a media file at {@code url}. */
  static AdXml media(int category, String name, String url) {
    return new AdXml().set("result", "true").set("name", name).set("category", category)
        .set("filePath", url).set("width", 320).set("height", 50);
  }

  /** Sets a field (its text as written into the answer); null leaves the element out. */
  AdXml set(String key, Object value) {
    boolean known = false;
    for (String k : KEYS) {
      known |= k.equals(key);
    }
    if (!known) {
      throw new IllegalArgumentException("unknown ad field " + key);
    }
    if (value == null) {
      values.remove(key);
    } else {
      values.put(key, String.valueOf(value));
    }
    return this;
  }

  /** Fills every field with a distinct value, texts and numbers both. */
  AdXml full(String tag) {
    set("type1", 5).set("target1", "10086").set("content1", "call " + tag)
        .set("reportUrl1", "http://127.0.0.1:9/r1?" + tag);
    set("type2", 1).set("target2", "http://127.0.0.1:9/page/" + tag).set("content2", "visit")
        .set("reportUrl2", "http://127.0.0.1:9/r2");
    set("type3", 2).set("target3", "http://127.0.0.1:9/app.apk").set("content3", "get")
        .set("reportUrl3", "http://127.0.0.1:9/r3");
    set("murl", "http://127.0.0.1:9/m/" + tag).set("height", 50).set("width", 320)
        .set("loop", 3).set("duration", 15).set("interval", 30).set("req_amount", 7);
    set("clickUrl", "http://127.0.0.1:9/click?a=1&b=" + tag);
    set("exposureUrlS", "http://127.0.0.1:9/s?" + tag);
    set("exposureUrlE", "http://127.0.0.1:9/e?" + tag);
    return this;
  }

  String get(String key) {
    return values.get(key);
  }

  String xml() {
    StringBuilder b = new StringBuilder("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ad>\n");
    for (String k : new String[] {"result", "name", "category"}) {
      element(b, k, k);
    }
    for (int g = 1; g <= 3; g++) {
      b.append("<group>");
      for (String k : new String[] {"type", "target", "content", "reportUrl"}) {
        element(b, k + g, k);
      }
      b.append("</group>\n");
    }
    for (int i = 15; i < KEYS.length; i++) {
      element(b, KEYS[i], KEYS[i]);
    }
    return b.append("</ad>\n").toString();
  }

  byte[] bytes() {
    return xml().getBytes(StandardCharsets.UTF_8);
  }

  AdServer.Reply reply() {
    return AdServer.Reply.xml(xml());
  }

  private void element(StringBuilder b, String key, String tag) {
    String v = values.get(key);
    if (v != null) {
      b.append('<').append(tag).append('>').append(v).append("</").append(tag).append(">\n");
    }
  }

  /**
   * What a view should receive for this answer (filePath still the media URL): an empty text
   * arrives as null, like a missing one.
   */
  Map<String, Object> expected() {
    Map<String, Object> m = new LinkedHashMap<>();
    for (String k : KEYS) {
      String v = values.get(k);
      m.put(k, isNumber(k) ? leadingNumber(v) : (v == null || v.isEmpty() ? null : v));
    }
    return m;
  }

  /** The value of a number element as the library reads it: leading digits, else 0; missing -1. */
  static int leadingNumber(String v) {
    if (v == null) {
      return -1;
    }
    int n = 0;
    for (int i = 0; i < v.length() && Character.isDigit(v.charAt(i)); i++) {
      n = n * 10 + (v.charAt(i) - '0');
    }
    return n;
  }

  /** The fields of a delivered ad under the same keys. */
  static Map<String, Object> fields(ToviAdResponseData d) {
    Map<String, Object> m = new LinkedHashMap<>();
    m.put("result", d.result);
    m.put("name", d.name);
    m.put("category", d.category);
    for (int g = 0; g < 3; g++) {
      m.put("type" + (g + 1), d.groupType[g]);
      m.put("target" + (g + 1), d.groupTarget[g]);
      m.put("content" + (g + 1), d.groupContent[g]);
      m.put("reportUrl" + (g + 1), d.groupReportUrl[g]);
    }
    m.put("text", d.text);
    m.put("murl", d.murl);
    m.put("height", d.height);
    m.put("width", d.width);
    m.put("loop", d.loop);
    m.put("duration", d.duration);
    m.put("interval", d.interval);
    m.put("req_amount", d.reqAmount);
    m.put("filePath", d.filePath);
    m.put("clickUrl", d.clickUrl);
    m.put("exposureUrlS", d.exposureUrlS);
    m.put("exposureUrlE", d.exposureUrlE);
    return m;
  }
}
