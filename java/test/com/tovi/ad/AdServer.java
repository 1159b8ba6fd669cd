package com.tovi.ad;

import java.io.ByteArrayOutputStream;
import java.io.Closeable;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLong;
import java.util.function.Function;
import java.util.function.Predicate;

/**
 * A scriptable HTTP/1.1 ad server on loopback (127.0.0.1, and [::1] on demand) for the engine
 * tests. It speaks plain sockets so that it controls every byte: the answer head and the first
 * body bytes go out in one write, bodies can drip slowly, answers can be held until the test opens
 * a gate, and a connection can be closed without an answer.
 *
 * <p>Ad requests ({@code /ad...}) are scripted per location code (the {@code adlcode} query
 * value); any other path is scripted by its path (query ignored). Unscripted requests get 404.
 * Every request is recorded with its raw target and header lines as they arrived.
 */
final class AdServer implements Closeable {
  /** One request as the server saw it. */
  static final class Hit {
    final String requestLine;
    final String target;
    final String path;
    final String query;
    final List<String> headerLines;
    final Map<String, String> params;

    Hit(String requestLine, List<String> headerLines) {
      this.requestLine = requestLine;
      String[] parts = requestLine.split(" ", -1);
      this.target = parts.length >= 2 ? parts[1] : "";
      int q = target.indexOf('?');
      this.path = q < 0 ? target : target.substring(0, q);
      this.query = q < 0 ? "" : target.substring(q + 1);
      this.headerLines = Collections.unmodifiableList(new ArrayList<>(headerLines));
      Map<String, String> p = new LinkedHashMap<>();
      for (String kv : query.split("&")) {
        int eq = kv.indexOf('=');
        if (eq > 0) {
          p.putIfAbsent(kv.substring(0, eq), kv.substring(eq + 1));
        }
      }
      this.params = Collections.unmodifiableMap(p);
    }

    /** The value of the first header line of that name (any case), or null. */
    String header(String name) {
      for (String line : headerLines) {
        int colon = line.indexOf(':');
        if (colon > 0 && line.substring(0, colon).trim().equalsIgnoreCase(name)) {
          return line.substring(colon + 1).trim();
        }
      }
      return null;
    }

    /** The location code as it appeared in the query (still percent-encoded). */
    String adlcode() {
      return params.get("adlcode");
    }

    @Override
    public String toString() {
      return requestLine;
    }
  }

  /** A gate that holds answers until the test opens it. */
  static final class Gate {
    private final CountDownLatch latch = new CountDownLatch(1);

    void open() {
      latch.countDown();
    }

    boolean await(long ms) throws InterruptedException {
      return latch.await(ms, TimeUnit.MILLISECONDS);
    }
  }

  /** One scripted answer. */
  static final class Reply {
    int status = 200;
    byte[] body = new byte[0];
    String contentType = "text/xml; charset=utf-8";
    boolean sendLength = true;
    Gate gate;
    long delayMs;
    int dripChunk;
    long dripIntervalMs;
    /** Closes the connection after reading the request, without any answer. */
    boolean hangUp;
    /** Validators sent with a 200; a request naming the same one gets a bodiless 304. */
    String etag;
    String lastModified;
    /** Number of 304 answers given for this reply. */
    final AtomicLong notModified = new AtomicLong();
    /** Body bytes written so far, over every use of this reply. */
    final AtomicLong sent = new AtomicLong();
    /** Number of times this reply was fully written. */
    final AtomicLong completed = new AtomicLong();

    static Reply xml(String xml) {
      Reply r = new Reply();
      r.body = xml.getBytes(StandardCharsets.UTF_8);
      return r;
    }

    static Reply bytes(byte[] body, String contentType) {
      Reply r = new Reply();
      r.body = body;
      r.contentType = contentType;
      return r;
    }

    static Reply status(int status) {
      Reply r = new Reply();
      r.status = status;
      r.body = ("<html>" + status + "</html>").getBytes(StandardCharsets.US_ASCII);
      r.contentType = "text/html";
      return r;
    }

    static Reply hangUp() {
      Reply r = new Reply();
      r.hangUp = true;
      return r;
    }

    Reply withEtag(String value) {
      this.etag = value;
      return this;
    }

    Reply withLastModified(String value) {
      this.lastModified = value;
      return this;
    }

    /** Whether the request asks with this reply's own validator (as nginx decides). */
    boolean unchangedFor(Hit hit) {
      String inm = hit.header("If-None-Match");
      if (inm != null) {
        return etag != null && inm.equals(etag);
      }
      String ims = hit.header("If-Modified-Since");
      return ims != null && lastModified != null && ims.equals(lastModified);
    }

    Reply heldBy(Gate g) {
      this.gate = g;
      return this;
    }

    Reply delayed(long ms) {
      this.delayMs = ms;
      return this;
    }

    Reply drip(int chunk, long intervalMs) {
      this.dripChunk = chunk;
      this.dripIntervalMs = intervalMs;
      return this;
    }
  }

  private final ServerSocket server4;
  private volatile ServerSocket server6;
  private final ExecutorService pool =
      Executors.newCachedThreadPool(
          r -> {
            Thread t = new Thread(r, "ad-server");
            t.setDaemon(true);
            return t;
          });
  private final List<Hit> hits = new CopyOnWriteArrayList<>();
  private final Map<String, Function<Hit, Reply>> byLocation = new ConcurrentHashMap<>();
  private final Map<String, Function<Hit, Reply>> byPath = new ConcurrentHashMap<>();
  private final List<Gate> gates = new CopyOnWriteArrayList<>();
  private final List<Socket> open = new CopyOnWriteArrayList<>();
  private volatile boolean closed;

  AdServer() throws IOException {
    server4 = new ServerSocket();
    server4.bind(new InetSocketAddress(InetAddress.getByName("127.0.0.1"), 0), 200);
    startAccepting(server4);
  }

  private void startAccepting(ServerSocket s) {
    Thread t =
        new Thread(
            () -> {
              while (!closed) {
                try {
                  Socket c = s.accept();
                  open.add(c);
                  pool.execute(() -> serve(c));
                } catch (IOException e) {
                  if (closed || s.isClosed()) {
                    return;
                  }
                }
              }
            },
            "ad-server-accept");
    t.setDaemon(true);
    t.start();
  }

  int port() {
    return server4.getLocalPort();
  }

  /** "http://127.0.0.1:PORT" */
  String origin() {
    return "http://127.0.0.1:" + port();
  }

  /** "http://[::1]:PORT6": the same server on the IPv6 loopback (a URL without any dot). */
  synchronized String origin6() throws IOException {
    if (server6 == null) {
      ServerSocket s = new ServerSocket();
      s.bind(new InetSocketAddress(InetAddress.getByName("::1"), 0), 50);
      server6 = s;
      startAccepting(s);
    }
    return "http://[::1]:" + server6.getLocalPort();
  }

  /** A base URL for strToviUrl; the library appends "&tovicode=..&adlcode=..". */
  String adBase() {
    return origin() + "/ad?x=1";
  }

  /** Scripts the answers to ad requests of a location code (as it appears in the query). */
  void onAd(String adlcodeInQuery, Function<Hit, Reply> script) {
    byLocation.put(adlcodeInQuery, script);
  }

  void onAd(String adlcodeInQuery, Reply reply) {
    onAd(adlcodeInQuery, h -> reply);
  }

  /** Answers in turn; the last one answers every later request. */
  void onAdSequence(String adlcodeInQuery, Reply... replies) {
    AtomicLong n = new AtomicLong();
    onAd(
        adlcodeInQuery,
        h -> replies[(int) Math.min(n.getAndIncrement(), replies.length - 1)]);
  }

  void onPath(String path, Reply reply) {
    byPath.put(path, h -> reply);
  }

  /** Serves a media file at /media/{name}; returns its URL. */
  String media(String name, Reply reply) {
    onPath("/media/" + name.replaceAll("\\?.*$", ""), reply);
    return origin() + "/media/" + name;
  }

  String media(String name, byte[] content) {
    return media(name, Reply.bytes(content, "application/octet-stream"));
  }

  /** A gate that {@link #close} also opens. */
  Gate gate() {
    Gate g = new Gate();
    gates.add(g);
    return g;
  }

  List<Hit> hits() {
    return new ArrayList<>(hits);
  }

  List<Hit> hits(Predicate<Hit> which) {
    List<Hit> out = new ArrayList<>();
    for (Hit h : hits) {
      if (which.test(h)) {
        out.add(h);
      }
    }
    return out;
  }

  List<Hit> adHits(String adlcodeInQuery) {
    return hits(h -> h.path.equals("/ad") && adlcodeInQuery.equals(h.adlcode()));
  }

  List<Hit> pathHits(String path) {
    return hits(h -> h.path.equals(path));
  }

  /** Waits until at least {@code count} recorded hits match. */
  boolean awaitHits(Predicate<Hit> which, int count, long timeoutMs) throws InterruptedException {
    return Waits.eventually(() -> hits(which).size() >= count, timeoutMs);
  }

  boolean awaitAdHits(String adlcodeInQuery, int count, long timeoutMs)
      throws InterruptedException {
    return awaitHits(h -> h.path.equals("/ad") && adlcodeInQuery.equals(h.adlcode()), count,
        timeoutMs);
  }

  private void serve(Socket c) {
    try (Socket s = c) {
      s.setSoTimeout(30_000);
      s.setTcpNoDelay(true);
      InputStream in = s.getInputStream();
      byte[] head = readHead(in);
      if (head == null) {
        return;
      }
      String text = new String(head, StandardCharsets.ISO_8859_1);
      List<String> lines = new ArrayList<>(Arrays.asList(text.split("\r\n", -1)));
      // The head ends with CR LF CR LF: drop the two empty strings after it.
      while (!lines.isEmpty() && lines.get(lines.size() - 1).isEmpty()) {
        lines.remove(lines.size() - 1);
      }
      String requestLine = lines.isEmpty() ? "" : lines.remove(0);
      Hit hit = new Hit(requestLine, lines);
      hits.add(hit);
      Reply reply = choose(hit);
      if (reply.gate != null) {
        reply.gate.await(20_000);
      }
      if (reply.delayMs > 0) {
        Thread.sleep(reply.delayMs);
      }
      if (reply.hangUp || closed) {
        return;
      }
      if (reply.status == 200 && reply.unchangedFor(hit)) {
        writeNotModified(s.getOutputStream(), reply);
      } else {
        write(s.getOutputStream(), reply);
      }
    } catch (IOException | InterruptedException e) {
      // The client went away or the server is closing.
    } finally {
      open.remove(c);
    }
  }

  private Reply choose(Hit hit) {
    Function<Hit, Reply> script = null;
    if (hit.path.equals("/ad") && hit.adlcode() != null) {
      script = byLocation.get(hit.adlcode());
    }
    if (script == null) {
      script = byPath.get(hit.path);
    }
    Reply r = script == null ? null : script.apply(hit);
    return r == null ? Reply.status(404) : r;
  }

  private static byte[] readHead(InputStream in) throws IOException {
    ByteArrayOutputStream buf = new ByteArrayOutputStream();
    int matched = 0;
    byte[] end = {'\r', '\n', '\r', '\n'};
    while (buf.size() < 64 * 1024) {
      int b = in.read();
      if (b < 0) {
        return null;
      }
      buf.write(b);
      matched = (b == end[matched]) ? matched + 1 : (b == '\r' ? 1 : 0);
      if (matched == 4) {
        return buf.toByteArray();
      }
    }
    return null;
  }

  private static String reason(int status) {
    switch (status) {
      case 200:
        return "OK";
      case 304:
        return "Not Modified";
      case 404:
        return "Not Found";
      case 500:
        return "Internal Server Error";
      default:
        return "Status";
    }
  }

  private static void validators(StringBuilder h, Reply r) {
    if (r.etag != null) {
      h.append("ETag: ").append(r.etag).append("\r\n");
    }
    if (r.lastModified != null) {
      h.append("Last-Modified: ").append(r.lastModified).append("\r\n");
    }
  }

  private static void writeNotModified(OutputStream out, Reply r) throws IOException {
    StringBuilder h = new StringBuilder("HTTP/1.1 304 Not Modified\r\n");
    validators(h, r);
    h.append("Connection: close\r\n\r\n");
    out.write(h.toString().getBytes(StandardCharsets.US_ASCII));
    out.flush();
    r.notModified.incrementAndGet();
  }

  private static void write(OutputStream out, Reply r) throws IOException, InterruptedException {
    StringBuilder h = new StringBuilder();
    h.append("HTTP/1.1 ").append(r.status).append(' ').append(reason(r.status)).append("\r\n");
    h.append("Content-Type: ").append(r.contentType).append("\r\n");
    validators(h, r);
    if (r.sendLength) {
      h.append("Content-Length: ").append(r.body.length).append("\r\n");
    }
    h.append("Connection: close\r\n\r\n");
    byte[] headBytes = h.toString().getBytes(StandardCharsets.US_ASCII);
    int first = r.dripChunk > 0 ? Math.min(r.dripChunk, r.body.length) : r.body.length;
    // Head and first body bytes in one write: the client reads the head from its first data.
    byte[] firstWrite = new byte[headBytes.length + first];
    System.arraycopy(headBytes, 0, firstWrite, 0, headBytes.length);
    System.arraycopy(r.body, 0, firstWrite, headBytes.length, first);
    out.write(firstWrite);
    out.flush();
    r.sent.addAndGet(first);
    int pos = first;
    while (pos < r.body.length) {
      Thread.sleep(r.dripIntervalMs);
      int n = Math.min(r.dripChunk, r.body.length - pos);
      out.write(r.body, pos, n);
      out.flush();
      pos += n;
      r.sent.addAndGet(n);
    }
    r.completed.incrementAndGet();
  }

  @Override
  public void close() {
    closed = true;
    for (Gate g : gates) {
      g.open();
    }
    try {
      server4.close();
    } catch (IOException e) {
      // closing anyway
    }
    if (server6 != null) {
      try {
        server6.close();
      } catch (IOException e) {
        // closing anyway
      }
    }
    for (Socket s : open) {
      try {
        s.close();
      } catch (IOException e) {
        // closing anyway
      }
    }
    pool.shutdownNow();
  }
}
