package com.tovi.ad;

import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.util.List;
import java.util.Map;
import java.util.TreeSet;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.stream.Collectors;
import java.util.stream.Stream;

/**
 * Shared fixture of the engine suites: the cache root, fresh location codes for each test (the
 * library reads its root once per process, so tests never wipe it), requests, and planting and
 * reading cache files.
 */
final class Engine {
  private static final AtomicInteger SEQ = new AtomicInteger();

  /** Bound for every wait on a delivery or a hit. */
  static final long WAIT_MS = 5_000;

  private Engine() {}

  /** The cache root without a trailing '/'. */
  static String root() {
    String root = System.getenv("TOVIAD_CACHE_ROOT");
    return root.endsWith("/") ? root.substring(0, root.length() - 1) : root;
  }

  /** A publisher and location code pair used by one test only. */
  static final class Loc {
    final String pub;
    final String adl;

    Loc(String pub, String adl) {
      this.pub = pub;
      this.adl = adl;
    }

    File dir() {
      return new File(root() + "/" + pub + "/" + adl);
    }

    File data() {
      return new File(dir(), "data.txt");
    }

    File dataBak() {
      return new File(dir(), "data.txt.bak");
    }

    /** The installed media file for an extension (with its dot, or ""). */
    File media(String ext) {
      return new File(dir(), adl + ext);
    }

    String mediaPath(String ext) {
      return dir().getPath() + "/" + adl + ext;
    }

    /** True when path is a media file of this location under a name of its own: {adl}-{n}{ext}. */
    boolean isOwnMedia(String path, String ext) {
      String prefix = dir().getPath() + "/" + adl + "-";
      if (path == null || !path.startsWith(prefix) || !path.endsWith(ext)) {
        return false;
      }
      String n = path.substring(prefix.length(), path.length() - ext.length());
      return !n.isEmpty() && n.chars().allMatch(Character::isDigit);
    }

    /** The media file that a record file names, or null without a whole record naming one. */
    File namedBy(File record) {
      String p = CacheRecord.filePathOf(record);
      return p == null || p.equals("null") ? null : new File(p);
    }

    /** The media file of the installed record, once the record names one (waits for the disk). */
    File installed() throws InterruptedException {
      Waits.eventually(() -> namedBy(data()) != null, WAIT_MS);
      return namedBy(data());
    }

    /** Names of the files in the location's directory. */
    TreeSet<String> files() {
      String[] names = dir().list();
      TreeSet<String> s = new TreeSet<>();
      if (names != null) {
        for (String n : names) {
          s.add(n);
        }
      }
      return s;
    }

    @Override
    public String toString() {
      return pub + "/" + adl;
    }
  }

  static Loc loc(String tag) {
    int n = SEQ.incrementAndGet();
    return new Loc("pub-" + tag + n, "adl" + tag + n);
  }

  /** A display request on the given base URL, with a time-out of {@code timeoutMs}. */
  static ToviAdRequestData request(String base, Loc loc, int timeoutMs) {
    ToviAdRequestData d = new ToviAdRequestData();
    d.strToviUrl = base;
    d.strToviCode = loc.pub;
    d.strAdlCode = loc.adl;
    d.intTimeOut = timeoutMs;
    return d;
  }

  /** Sends the request for a new view on this thread; returns the view. */
  static RecordingView ask(ToviAdRequestData d, String viewName) {
    RecordingView v = new RecordingView(viewName);
    Ad_Logic.ad_logic_req_interface(d, v);
    return v;
  }

  /** Waits for {@code count} deliveries, then {@code quietMs} more, and returns all of them. */
  static List<AdView.Delivery> settle(RecordingView v, int count, long quietMs)
      throws InterruptedException {
    v.awaitDeliveries(count, WAIT_MS);
    Thread.sleep(quietMs);
    return v.deliveries();
  }

  /**
   * Waits until the engine has done the work it took up before this call, and returns the marker
   * location it used: a request (on Wi-Fi) for a fresh location whose text ad reaches its view and
   * is stored. The engine's disk worker runs one job at a time in the order posted, so every record,
   * sweep and cached delivery posted earlier is done once the marker's record is stored; the HTTP
   * client took up the requests placed earlier before the marker's, and their answers came first.
   */
  static Loc drain(AdServer server) throws InterruptedException {
    Loc marker = loc("drain");
    server.onAd(marker.adl, AdXml.text("drained", "marker").reply());
    boolean wifi = Ad_Utils.OnWiFiNetwork();
    Ad_Utils.setWiFi(true);
    RecordingView v;
    try {
      v = ask(request(server.adBase(), marker, (int) WAIT_MS), "drain");
    } finally {
      Ad_Utils.setWiFi(wifi);
    }
    if (!v.awaitDeliveries(1, WAIT_MS)
        || !Waits.eventually(() -> CacheRecord.isStored(marker.data(), "drained"), WAIT_MS)) {
      throw new AssertionError("the marker request did not end: " + describe(v.deliveries()));
    }
    return marker;
  }

  /**
   * Waits for {@code count} deliveries, then until the engine has done what the request led to
   * (see {@link #drain}), and returns all of them.
   */
  static List<AdView.Delivery> ended(AdServer server, RecordingView v, int count)
      throws InterruptedException {
    v.awaitDeliveries(count, WAIT_MS);
    drain(server);
    return v.deliveries();
  }

  /**
   * Waits until a timer of {@code ms} made now on the library's timer service has ticked: a cache
   * timer of that time armed before this call is due by then.
   */
  static void pastTimer(int ms) throws InterruptedException {
    int id = TestDriver.createTimer(ms);
    if (id <= 0) {
      throw new AssertionError("no driver timer: " + id);
    }
    int before = TestDriver.tickCount(id);
    try {
      if (!Waits.eventually(() -> TestDriver.tickCount(id) > before, ms + WAIT_MS)) {
        throw new AssertionError("the driver timer of " + ms + " ms did not tick");
      }
    } finally {
      TestDriver.deleteTimer(id);
    }
  }

  static void write(File f, byte[] content) throws IOException {
    f.getParentFile().mkdirs();
    Files.write(f.toPath(), content);
  }

  static byte[] read(File f) throws IOException {
    return Files.readAllBytes(f.toPath());
  }

  /** Plants a text ad named {@code name} as the location's cached ad; returns its fields. */
  static Map<String, Object> plantTextAd(Loc loc, String name) throws IOException {
    Map<String, Object> fields = AdXml.text(name, "cached text of " + name).expected();
    write(loc.data(), CacheRecord.encode(fields));
    return fields;
  }

  /** A media body of {@code size} bytes whose content depends on {@code seed}. */
  static byte[] mediaBytes(int size, int seed) {
    byte[] b = new byte[size];
    long x = seed * 2654435761L + 1;
    for (int i = 0; i < size; i++) {
      x = x * 6364136223846793005L + 1442695040888963407L;
      b[i] = (byte) (x >>> 56);
    }
    return b;
  }

  /** Every path below {@code top}, relative to it. */
  static TreeSet<String> tree(File top) throws IOException {
    if (!top.exists()) {
      return new TreeSet<>();
    }
    try (Stream<java.nio.file.Path> s = Files.walk(top.toPath())) {
      return s.map(p -> top.toPath().relativize(p).toString())
          .collect(Collectors.toCollection(TreeSet::new));
    }
  }

  /** The one-line summary of a delivery for failure messages. */
  static String describe(List<AdView.Delivery> ds) {
    StringBuilder b = new StringBuilder("[");
    for (AdView.Delivery d : ds) {
      b.append(" code=").append(d.code).append(" flag=").append(d.flag);
      if (d.data != null) {
        b.append(" name=").append(d.data.name).append(" filePath=").append(d.data.filePath);
      }
      b.append(';');
    }
    return b.append(" ]").toString();
  }

  /** Resets the switches of the reference Java half that tests change. */
  static void defaults() {
    Ad_Utils.setWiFi(true);
    Ad_Utils.setFailCreateTimer(false);
  }

  /** The four header lines the library adds to every request it makes, in order. */
  static final List<String> COMMON_HEADERS =
      java.util.Arrays.asList(
          "User-Agent: NokiaN73-1/4.0736.3.2.1 Series60/3.0 Profile/MIDP-2.0"
              + " Configuration/CLDC-1.1",
          "Accept: */*",
          "Accept-Encoding: deflate,identity, *;q=0",
          "Content-Type: application/x-www-form-urlencoded; charset=UTF-8");

  /** The header lines of a hit other than the client's own Host and Connection lines. */
  static List<String> engineHeaders(AdServer.Hit hit) {
    return hit.headerLines.stream()
        .filter(l -> !l.startsWith("Host:") && !l.startsWith("Connection:"))
        .collect(Collectors.toList());
  }

  /** A loopback port that nothing listens on (bound once, then closed). */
  static int closedPort() throws IOException {
    try (java.net.ServerSocket s = new java.net.ServerSocket()) {
      s.bind(new java.net.InetSocketAddress("127.0.0.1", 0));
      return s.getLocalPort();
    }
  }

  /** The work folder that holds this process's cache root (and room for others). */
  static File parentOfRoots() {
    return new File(root()).getParentFile().getParentFile();
  }
}
