package com.tovi.addemo;

import com.sun.net.httpserver.HttpExchange;
import com.sun.net.httpserver.HttpServer;
import java.io.IOException;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.URLDecoder;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import java.util.function.BiConsumer;

/**
 * The demo's own ad server on 127.0.0.1 (an ephemeral port): ad answers per location code, media
 * files that it can send slowly while it reports how many bytes have gone out, tracking hits
 * answered with an empty 200, and a list of everything it was asked.
 */
final class DemoServer implements AutoCloseable {
  /** One scripted ad answer. */
  static final class Answer {
    final String xml;
    final CountDownLatch hold;

    Answer(String xml, CountDownLatch hold) {
      this.xml = xml;
      this.hold = hold;
    }
  }

  /** One media file and how to send it. */
  static final class Media {
    final byte[] bytes;
    final int chunk;
    final long pauseMs;
    /** Told (bytes sent, total) after every piece that went out. */
    final BiConsumer<Integer, Integer> onSent;

    Media(byte[] bytes, int chunk, long pauseMs, BiConsumer<Integer, Integer> onSent) {
      this.bytes = bytes;
      this.chunk = chunk;
      this.pauseMs = pauseMs;
      this.onSent = onSent;
    }
  }

  private final HttpServer http;
  private final ExecutorService pool = Executors.newCachedThreadPool(r -> {
    Thread t = new Thread(r, "demo-ad-server");
    t.setDaemon(true);
    return t;
  });
  private final Map<String, Answer> answers = new ConcurrentHashMap<>();
  private final Map<String, Media> media = new ConcurrentHashMap<>();
  private final List<String> hits = new ArrayList<>();

  DemoServer() throws IOException {
    http = HttpServer.create(new InetSocketAddress(InetAddress.getByName("127.0.0.1"), 0), 50);
    http.setExecutor(pool);
    http.createContext("/", this::handle);
    http.start();
  }

  String origin() {
    return "http://127.0.0.1:" + http.getAddress().getPort();
  }

  void answer(String adlcode, String xml, CountDownLatch hold) {
    answers.put(adlcode, new Answer(xml, hold));
  }

  /** Serves {@code bytes} at /media/{name}; returns the URL. */
  String media(String name, Media m) {
    media.put("/media/" + name, m);
    return origin() + "/media/" + name;
  }

  /** Every request seen so far, as "GET /path?query". */
  List<String> hits() {
    synchronized (hits) {
      return new ArrayList<>(hits);
    }
  }

  private static String param(String query, String key) {
    if (query == null) {
      return null;
    }
    for (String kv : query.split("&")) {
      if (kv.startsWith(key + "=")) {
        return URLDecoder.decode(kv.substring(key.length() + 1), StandardCharsets.UTF_8);
      }
    }
    return null;
  }

  private void handle(HttpExchange ex) throws IOException {
    try (HttpExchange e = ex) {
      String path = e.getRequestURI().getRawPath();
      String query = e.getRequestURI().getRawQuery();
      synchronized (hits) {
        hits.add(e.getRequestMethod() + " " + path + (query == null ? "" : "?" + query));
      }
      if (path.equals("/ad")) {
        Answer a = answers.get(String.valueOf(param(query, "adlcode")));
        if (a == null) {
          send(e, 404, new byte[0], "text/plain");
          return;
        }
        if (a.hold != null) {
          a.hold.await(20, TimeUnit.SECONDS);
        }
        send(e, 200, a.xml.getBytes(StandardCharsets.UTF_8), "text/xml; charset=utf-8");
      } else if (media.containsKey(path)) {
        Media m = media.get(path);
        e.getResponseHeaders().set("Content-Type", "application/octet-stream");
        e.sendResponseHeaders(200, m.bytes.length);
        OutputStream out = e.getResponseBody();
        for (int pos = 0; pos < m.bytes.length; ) {
          int n = Math.min(m.chunk, m.bytes.length - pos);
          out.write(m.bytes, pos, n);
          out.flush();
          pos += n;
          if (m.onSent != null) {
            m.onSent.accept(pos, m.bytes.length);
          }
          if (pos < m.bytes.length) {
            Thread.sleep(m.pauseMs);
          }
        }
      } else if (path.startsWith("/track/")) {
        send(e, 200, new byte[0], "text/plain");
      } else {
        send(e, 404, new byte[0], "text/plain");
      }
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
    }
  }

  private static void send(HttpExchange e, int status, byte[] body, String type)
      throws IOException {
    e.getResponseHeaders().set("Content-Type", type);
    // A length of 0 means "chunked" to HttpServer; -1 means no body.
    e.sendResponseHeaders(status, body.length == 0 ? -1 : body.length);
    if (body.length > 0) {
      e.getResponseBody().write(body);
    }
  }

  @Override
  public void close() {
    http.stop(0);
    pool.shutdownNow();
  }
}
