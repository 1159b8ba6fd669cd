package com.tovi.addemo;

import com.sun.net.httpserver.HttpExchange;
import com.sun.net.httpserver.HttpServer;
import com.sun.net.httpserver.HttpsConfigurator;
import com.sun.net.httpserver.HttpsServer;
import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.URLDecoder;
import java.nio.charset.StandardCharsets;
import java.security.GeneralSecurityException;
import java.security.KeyStore;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import java.util.function.BiConsumer;
import javax.net.ssl.KeyManagerFactory;
import javax.net.ssl.SSLContext;

/**
 * The demo's own ad server on 127.0.0.1 (an ephemeral port): ad answers per location code, media
 * files that it can send slowly while it reports how many bytes have gone out, tracking hits
 * answered with an empty 200, and a list of everything it was asked. Given a folder of TLS keys
 * (server.p12, wrong.p12, made by scripts/demo.sh), it also serves the same over https on two
 * more ports: with a certificate for 127.0.0.1, and with one issued for another host.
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
  private final HttpsServer https;
  private final HttpsServer wrong;
  private final List<String> wrongHits = new ArrayList<>();
  private final ExecutorService pool = Executors.newCachedThreadPool(r -> {
    Thread t = new Thread(r, "demo-ad-server");
    t.setDaemon(true);
    return t;
  });
  private final Map<String, Answer> answers = new ConcurrentHashMap<>();
  private final Map<String, Media> media = new ConcurrentHashMap<>();
  private final List<String> hits = new ArrayList<>();

  DemoServer(File tls) throws IOException, GeneralSecurityException {
    http = HttpServer.create(new InetSocketAddress(InetAddress.getByName("127.0.0.1"), 0), 50);
    http.setExecutor(pool);
    http.createContext("/", this::handle);
    http.start();
    if (tls == null) {
      https = null;
      wrong = null;
      return;
    }
    https = httpsServer(new File(tls, "server.p12"));
    https.createContext("/", this::handle);
    https.start();
    wrong = httpsServer(new File(tls, "wrong.p12"));
    wrong.createContext("/", e -> {
      synchronized (wrongHits) {
        wrongHits.add(e.getRequestMethod() + " " + e.getRequestURI());
      }
      handle(e);
    });
    wrong.start();
  }

  private HttpsServer httpsServer(File p12) throws IOException, GeneralSecurityException {
    char[] pass = "demo".toCharArray();
    KeyStore keys = KeyStore.getInstance("PKCS12");
    try (InputStream in = new FileInputStream(p12)) {
      keys.load(in, pass);
    }
    KeyManagerFactory kmf = KeyManagerFactory.getInstance(KeyManagerFactory.getDefaultAlgorithm());
    kmf.init(keys, pass);
    SSLContext ctx = SSLContext.getInstance("TLS");
    ctx.init(kmf.getKeyManagers(), null, null);
    HttpsServer s =
        HttpsServer.create(new InetSocketAddress(InetAddress.getByName("127.0.0.1"), 0), 50);
    s.setHttpsConfigurator(new HttpsConfigurator(ctx));
    s.setExecutor(pool);
    return s;
  }

  String origin() {
    return "http://127.0.0.1:" + http.getAddress().getPort();
  }

  /** The https origin with the right certificate, or null without TLS keys. */
  String httpsOrigin() {
    return https == null ? null : "https://127.0.0.1:" + https.getAddress().getPort();
  }

  /** The https origin whose certificate names another host, or null without TLS keys. */
  String wrongOrigin() {
    return wrong == null ? null : "https://127.0.0.1:" + wrong.getAddress().getPort();
  }

  /** What the server with the wrong certificate was asked (nothing, when it is refused). */
  List<String> wrongHits() {
    synchronized (wrongHits) {
      return new ArrayList<>(wrongHits);
    }
  }

  void answer(String adlcode, String xml, CountDownLatch hold) {
    answers.put(adlcode, new Answer(xml, hold));
  }

  /** Serves {@code bytes} at /media/{name}; returns the URL. */
  String media(String name, Media m) {
    media.put("/media/" + name, m);
    return origin() + "/media/" + name;
  }

  /** As {@link #media}, the URL naming the https origin. */
  String mediaOverHttps(String name, Media m) {
    media.put("/media/" + name, m);
    return httpsOrigin() + "/media/" + name;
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
        hits.add(e.getRequestMethod() + " " + path + (query == null ? "" : "?" + query)
            + (e instanceof com.sun.net.httpserver.HttpsExchange ? " (https)" : ""));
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
    if (https != null) {
      https.stop(0);
      wrong.stop(0);
    }
    pool.shutdownNow();
  }
}
