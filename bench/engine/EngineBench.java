import com.sun.net.httpserver.HttpExchange;
import com.sun.net.httpserver.HttpServer;
import com.tovi.ad.Ad_Logic;
import com.tovi.ad.Ad_Utils;
import com.tovi.ad.AdView;
import com.tovi.ad.ToviAdRequestData;
import com.tovi.ad.ToviAdResponseData;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.net.HttpURLConnection;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.URL;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Random;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Ad engine benchmarks: deliveries through the shipped library against a Java-only baseline that
 * does the same work with java.io and HttpURLConnection, in one JVM, against one loopback server.
 * Prints figures; asserts nothing about speed (a delivery that is wrong or missing is reported and
 * makes the exit status 1, since its figure would mean nothing).
 *
 * <p>Figures, each N deliveries per side after a warm-up, timed from the request to the view's
 * ToviAd_ADIF_DisplayStart:
 *
 * <ul>
 *   <li>cached: Wi-Fi off, a location whose cached ad is a media ad. Baseline: read the
 *       10168-byte record with java.io, check that its media file exists, build the response
 *       object, deliver.
 *   <li>network-text: a text ad from the server. Baseline: HttpURLConnection GET of the XML,
 *       plain string search for the tags, deliver, write the 10168-byte record to a file.
 *   <li>network-media-100k: a media ad with a 100 KiB file, a new location each time so that every
 *       delivery downloads. Baseline: the same, plus downloading the media into a file before the
 *       record is written and the ad delivered.
 * </ul>
 *
 * <p>Both sides send "Connection: close" (the library always does; keep-alive is off for
 * HttpURLConnection). The two sides run in alternating blocks so that a change in the machine's
 * load falls on both.
 *
 * <p>CPU time per delivery: the process's CPU clock (all threads, ended ones included) over each
 * side's blocks, divided by its deliveries; read through the small JNI helper named by
 * -Dbench.cpulib (clock_gettime of CLOCK_PROCESS_CPUTIME_ID), else from
 * OperatingSystemMXBean.getProcessCpuTime, which counts in 10 ms ticks. "client" subtracts the
 * in-process server's threads (ThreadMXBean).
 *
 * <p>Each figure is measured twice: back to back (the next request as soon as the view has the
 * ad), and spaced, with a pause of -Dbench.gapMs=G ms (default 20; 0 leaves the spaced pass out)
 * after each delivery. Back to back, work that the library does after a delivery (the text ad's
 * store, on its polling thread) delays the next request, while the baseline's store comes before
 * its next request is timed; spaced, each delivery is timed on its own.
 *
 * <p>-Dbench.baselineSync=true makes the baseline sync what it writes (each file, then the
 * location's directory) before going on, as durably as the library's cache store; by default it
 * only writes, as the plain java.io baseline.
 *
 * <p>Arguments: [deliveries per side and figure, default 200] [warm-up per side and figure,
 * default 100] [figures, comma-separated ids, default all]. Needs
 * -Dtoviad.lib=path/to/libtoviad-jni.so and TOVIAD_CACHE_ROOT set to an empty directory.
 */
public final class EngineBench {
  private static final int RECORD_SIZE = 10168;
  private static final int MEDIA_SIZE = 100 * 1024;
  private static final int TIME_OUT_MS = 5000;
  private static final long WAIT_MS = 15000;
  private static final int BLOCKS = 4;
  private static final int SERVER_THREADS = 4;
  private static final String TOVICODE = "benchpub";
  private static final String CACHED_ADL = "cached";
  private static final String SERVER_THREAD_PREFIX = "bench-server-";

  private static final ThreadMXBean THREADS = ManagementFactory.getThreadMXBean();
  private static final com.sun.management.OperatingSystemMXBean OS =
      (com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean();

  private static String cacheRoot;
  private static String baselineRoot;
  private static String base;
  private static int port;
  private static byte[] media;
  private static final AtomicInteger sequence = new AtomicInteger();
  private static int problems;
  // When the server's handler took up each location's ad request and media request.
  private static final Map<String, Long> adArrival = new ConcurrentHashMap<String, Long>();
  private static final Map<String, Long> mediaArrival = new ConcurrentHashMap<String, Long>();

  private static boolean preciseCpu;
  private static long spacedGapMs;
  private static boolean baselineSync;

  private EngineBench() {}

  /** CLOCK_PROCESS_CPUTIME_ID in ns (process_cpu.c). */
  private static native long processCpuNs();

  private static long processCpu() {
    return preciseCpu ? processCpuNs() : OS.getProcessCpuTime();
  }

  // ---------------------------------------------------------------- server

  private static String textAdXml(String adl) {
    return "<ad><result>true</result><name>Text " + adl + "</name><category>1</category>"
        + group(1) + group(2) + group(3)
        + "<text>Bench text ad for " + adl + "</text><murl></murl>"
        + "<height>50</height><width>320</width><loop>0</loop><duration>10</duration>"
        + "<interval>30</interval><req_amount>1</req_amount>"
        + "<clickUrl>http://127.0.0.1:" + port + "/click?a=" + adl + "</clickUrl>"
        + "<exposureUrlS>http://127.0.0.1:" + port + "/s?a=" + adl + "</exposureUrlS>"
        + "<exposureUrlE>http://127.0.0.1:" + port + "/e?a=" + adl + "</exposureUrlE></ad>";
  }

  private static String mediaAdXml(String adl) {
    return "<ad><result>true</result><name>Media " + adl + "</name><category>0</category>"
        + group(1) + group(2) + group(3)
        + "<text>Bench media ad</text><murl>http://127.0.0.1:" + port + "/m</murl>"
        + "<height>50</height><width>320</width><loop>1</loop><duration>10</duration>"
        + "<interval>30</interval><req_amount>1</req_amount>"
        + "<filePath>http://127.0.0.1:" + port + "/media/" + adl + ".jpg</filePath>"
        + "<clickUrl>http://127.0.0.1:" + port + "/click?a=" + adl + "</clickUrl>"
        + "<exposureUrlS>http://127.0.0.1:" + port + "/s?a=" + adl + "</exposureUrlS>"
        + "<exposureUrlE>http://127.0.0.1:" + port + "/e?a=" + adl + "</exposureUrlE></ad>";
  }

  private static String group(int n) {
    return "<group><type>" + n + "</type><target>http://127.0.0.1/t" + n + "</target>"
        + "<content>content " + n + "</content><reportUrl>http://127.0.0.1/r" + n
        + "</reportUrl></group>";
  }

  private static String queryValue(String query, String key) {
    if (query == null) return null;
    for (String part : query.split("&")) {
      int eq = part.indexOf('=');
      if (eq > 0 && part.substring(0, eq).equals(key)) return part.substring(eq + 1);
    }
    return null;
  }

  private static void answer(HttpExchange ex, byte[] body) throws IOException {
    ex.getResponseHeaders().set("Content-Type", "application/octet-stream");
    ex.sendResponseHeaders(200, body.length);
    try (OutputStream out = ex.getResponseBody()) {
      out.write(body);
    }
  }

  private static HttpServer startServer() throws IOException {
    HttpServer server =
        HttpServer.create(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0), 128);
    final AtomicInteger threadNo = new AtomicInteger();
    ExecutorService pool =
        Executors.newFixedThreadPool(
            SERVER_THREADS,
            r -> {
              Thread t = new Thread(r, SERVER_THREAD_PREFIX + threadNo.incrementAndGet());
              t.setDaemon(true);
              return t;
            });
    server.setExecutor(pool);
    server.createContext(
        "/ad",
        ex -> {
          long now = System.nanoTime();
          String adl = queryValue(ex.getRequestURI().getRawQuery(), "adlcode");
          if (adl != null) adArrival.put(adl, now);
          String xml;
          if (adl == null) {
            xml = "<result>false</result>";
          } else if (adl.startsWith("t")) {
            xml = textAdXml(adl);
          } else {
            xml = mediaAdXml(adl);
          }
          answer(ex, xml.getBytes(StandardCharsets.UTF_8));
        });
    server.createContext(
        "/media/",
        ex -> {
          long now = System.nanoTime();
          String path = ex.getRequestURI().getPath();
          int dot = path.lastIndexOf('.');
          String adl = path.substring("/media/".length(), dot < 0 ? path.length() : dot);
          mediaArrival.put(adl, now);
          answer(ex, media);
        });
    server.start();
    return server;
  }

  // ---------------------------------------------------------------- view

  /** A view that stamps the time of its first delivery. */
  static final class TimedView extends AdView {
    private long deliveredAt;
    private ToviAdResponseData data;
    private int code = Integer.MIN_VALUE;
    private int count;

    TimedView() {
      super("bench");
    }

    @Override
    public void ToviAd_ADIF_DisplayStart(ToviAdResponseData d, int c, int flag) {
      long now = System.nanoTime();
      synchronized (this) {
        if (count++ == 0) {
          deliveredAt = now;
          data = d;
          code = c;
        }
        notifyAll();
      }
    }

    synchronized boolean await(long timeoutMs) throws InterruptedException {
      long end = System.currentTimeMillis() + timeoutMs;
      while (count == 0) {
        long left = end - System.currentTimeMillis();
        if (left <= 0) return false;
        wait(left);
      }
      return true;
    }

    synchronized int count() {
      return count;
    }
  }

  // ---------------------------------------------------------------- library side

  private static ToviAdRequestData request(String adl) {
    ToviAdRequestData r = new ToviAdRequestData();
    r.strToviCode = TOVICODE;
    r.strToviUrl = base;
    r.strAdlCode = adl;
    r.strVersion = "1.0";
    r.strResponeFormat = "xml";
    r.intWidth = 320;
    r.intHeight = 50;
    r.intTestMode = 0;
    r.intIsCache = 0;
    r.intTimeOut = TIME_OUT_MS;
    return r;
  }

  private static void oursDeliver(TimedView view, String adl) {
    Ad_Logic.ad_logic_req_interface(request(adl), view);
  }

  // ---------------------------------------------------------------- baseline side

  /** The same URL as the library composes for these request fields. */
  private static String requestUrl(String adl, boolean onWiFi) {
    return base + "&tovicode=" + TOVICODE + "&adlcode=" + adl + "&v=1.0&fmt=xml&w=320&h=50"
        + "&ic=0&nt=" + (onWiFi ? 1 : 0);
  }

  private static HttpURLConnection open(String url) throws IOException {
    HttpURLConnection c = (HttpURLConnection) new URL(url).openConnection();
    c.setRequestProperty("Connection", "close");
    c.setUseCaches(false);
    c.setConnectTimeout(TIME_OUT_MS);
    c.setReadTimeout(TIME_OUT_MS);
    return c;
  }

  private static String fetchText(String url, byte[] buf) throws IOException {
    HttpURLConnection c = open(url);
    ByteArrayOutputStream body = new ByteArrayOutputStream(2048);
    try (InputStream in = c.getInputStream()) {
      for (int n; (n = in.read(buf)) > 0; ) body.write(buf, 0, n);
    } finally {
      c.disconnect();
    }
    if (c.getResponseCode() != 200) throw new IOException("status " + c.getResponseCode());
    return new String(body.toByteArray(), StandardCharsets.UTF_8);
  }

  private static long fetchToFile(String url, File file, byte[] buf) throws IOException {
    HttpURLConnection c = open(url);
    long total = 0;
    try (InputStream in = c.getInputStream();
        FileOutputStream out = new FileOutputStream(file)) {
      for (int n; (n = in.read(buf)) > 0; ) {
        out.write(buf, 0, n);
        total += n;
      }
      if (baselineSync) out.getFD().sync();
    } finally {
      c.disconnect();
    }
    if (c.getResponseCode() != 200) throw new IOException("status " + c.getResponseCode());
    return total;
  }

  /** The n-th value of a tag by plain text search, or null. */
  private static String node(String xml, String tag, int n) {
    String open = "<" + tag + ">";
    String close = "</" + tag + ">";
    int at = 0;
    for (int i = 0; i < n; ++i) {
      int found = xml.indexOf(open, at);
      if (found < 0) return null;
      at = found + open.length();
    }
    int end = xml.indexOf(close, at);
    return end < 0 ? null : xml.substring(at, end);
  }

  private static int value(String xml, String tag, int n) {
    String s = node(xml, tag, n);
    if (s == null) return -1;
    int v = 0;
    for (int i = 0; i < s.length() && Character.isDigit(s.charAt(i)); ++i) {
      v = v * 10 + (s.charAt(i) - '0');
    }
    return v;
  }

  /** The 27 fields of one ad, in the record's order. */
  static final class Ad {
    String result, name, text, murl, filePath, clickUrl, exposureUrlS, exposureUrlE;
    int category, height, width, loop, duration, interval, reqAmount;
    final int[] type = new int[3];
    final String[] target = new String[3];
    final String[] content = new String[3];
    final String[] reportUrl = new String[3];

    ToviAdResponseData toResponse() {
      ToviAdResponseData d = new ToviAdResponseData();
      d.setResponseData(result, name, category,
          type[0], target[0], content[0], reportUrl[0],
          type[1], target[1], content[1], reportUrl[1],
          type[2], target[2], content[2], reportUrl[2],
          text, murl, width, height, filePath, loop, duration, interval, reqAmount,
          clickUrl, exposureUrlS, exposureUrlE);
      return d;
    }
  }

  private static Ad parse(String xml) {
    Ad a = new Ad();
    a.result = node(xml, "result", 1);
    a.name = node(xml, "name", 1);
    a.category = value(xml, "category", 1);
    for (int g = 0; g < 3; ++g) {
      a.type[g] = value(xml, "type", g + 1);
      a.target[g] = node(xml, "target", g + 1);
      a.content[g] = node(xml, "content", g + 1);
      a.reportUrl[g] = node(xml, "reportUrl", g + 1);
    }
    a.text = node(xml, "text", 1);
    a.murl = node(xml, "murl", 1);
    a.height = value(xml, "height", 1);
    a.width = value(xml, "width", 1);
    a.loop = value(xml, "loop", 1);
    a.duration = value(xml, "duration", 1);
    a.interval = value(xml, "interval", 1);
    a.reqAmount = value(xml, "req_amount", 1);
    a.filePath = node(xml, "filePath", 1);
    a.clickUrl = node(xml, "clickUrl", 1);
    a.exposureUrlS = node(xml, "exposureUrlS", 1);
    a.exposureUrlE = node(xml, "exposureUrlE", 1);
    return a;
  }

  private static void putText(ByteBuffer b, int offset, int size, String s) {
    if (s == null) return;
    byte[] bytes = s.getBytes(StandardCharsets.UTF_8);
    b.position(offset);
    b.put(bytes, 0, Math.min(bytes.length, size - 1));
  }

  private static String getText(byte[] rec, int offset, int size) {
    int end = offset;
    while (end < offset + size && rec[end] != 0) ++end;
    return end == offset ? null : new String(rec, offset, end - offset, StandardCharsets.UTF_8);
  }

  /** The 10168-byte cache record of an ad (filePath given separately). */
  private static byte[] encode(Ad a, String localPath) {
    ByteBuffer b = ByteBuffer.allocate(RECORD_SIZE).order(ByteOrder.LITTLE_ENDIAN);
    putText(b, 0, 16, a.result);
    putText(b, 16, 128, a.name);
    b.putInt(144, a.category);
    for (int g = 0; g < 3; ++g) {
      int at = 148 + g * 1284;
      b.putInt(at, a.type[g]);
      putText(b, at + 4, 256, a.target[g]);
      putText(b, at + 260, 512, a.content[g]);
      putText(b, at + 772, 512, a.reportUrl[g]);
    }
    putText(b, 4000, 1024, a.text);
    putText(b, 5024, 1024, a.murl);
    b.putInt(6048, a.height);
    b.putInt(6052, a.width);
    b.putInt(6056, a.loop);
    b.putInt(6060, a.duration);
    b.putInt(6064, a.interval);
    b.putInt(6068, a.reqAmount);
    putText(b, 6072, 1024, localPath);
    putText(b, 7096, 1024, a.clickUrl);
    putText(b, 8120, 1024, a.exposureUrlS);
    putText(b, 9144, 1024, a.exposureUrlE);
    return b.array();
  }

  private static Ad decode(byte[] rec) {
    ByteBuffer b = ByteBuffer.wrap(rec).order(ByteOrder.LITTLE_ENDIAN);
    Ad a = new Ad();
    a.result = getText(rec, 0, 16);
    a.name = getText(rec, 16, 128);
    a.category = b.getInt(144);
    for (int g = 0; g < 3; ++g) {
      int at = 148 + g * 1284;
      a.type[g] = b.getInt(at);
      a.target[g] = getText(rec, at + 4, 256);
      a.content[g] = getText(rec, at + 260, 512);
      a.reportUrl[g] = getText(rec, at + 772, 512);
    }
    a.text = getText(rec, 4000, 1024);
    a.murl = getText(rec, 5024, 1024);
    a.height = b.getInt(6048);
    a.width = b.getInt(6052);
    a.loop = b.getInt(6056);
    a.duration = b.getInt(6060);
    a.interval = b.getInt(6064);
    a.reqAmount = b.getInt(6068);
    a.filePath = getText(rec, 6072, 1024);
    a.clickUrl = getText(rec, 7096, 1024);
    a.exposureUrlS = getText(rec, 8120, 1024);
    a.exposureUrlE = getText(rec, 9144, 1024);
    return a;
  }

  private static void writeFile(File f, byte[] bytes) throws IOException {
    try (FileOutputStream out = new FileOutputStream(f)) {
      out.write(bytes);
      if (baselineSync) out.getFD().sync();
    }
  }

  private static void syncDir(File dir) throws IOException {
    if (!baselineSync) return;
    try (FileChannel c = FileChannel.open(dir.toPath(), StandardOpenOption.READ)) {
      c.force(true);
    }
  }

  /** (a) The cached ad of a location from the library's own cache files. */
  private static void baselineCached(TimedView view, String adl) throws IOException {
    byte[] rec = new byte[RECORD_SIZE];
    File record = new File(cacheRoot + "/" + TOVICODE + "/" + adl + "/data.txt");
    try (InputStream in = new FileInputStream(record)) {
      int got = 0;
      for (int n; got < rec.length && (n = in.read(rec, got, rec.length - got)) > 0; ) got += n;
    } catch (IOException e) {
      view.ToviAd_ADIF_DisplayStart(null, -100, 0);
      return;
    }
    Ad a = decode(rec);
    if (a.category != 1 && (a.filePath == null || !new File(a.filePath).exists())) {
      view.ToviAd_ADIF_DisplayStart(null, -100, 0);
      return;
    }
    view.ToviAd_ADIF_DisplayStart(a.toResponse(), 0, 0);
  }

  /** (b) and (c): the ad from the server, its media downloaded when it has one. */
  private static void baselineNetwork(TimedView view, String adl, byte[] buf) throws IOException {
    String xml = fetchText(requestUrl(adl, true), buf);
    Ad a = parse(xml);
    if (a.result == null || !a.result.equals("true")) {
      view.ToviAd_ADIF_DisplayStart(null, -100, 0);
      return;
    }
    File dir = new File(baselineRoot + "/" + TOVICODE + "/" + adl);
    if (a.category == 1) {
      view.ToviAd_ADIF_DisplayStart(a.toResponse(), 0, 0);
      dir.mkdirs();
      writeFile(new File(dir, "data.txt"), encode(a, null));
      syncDir(dir);
      return;
    }
    dir.mkdirs();
    File local = new File(dir, adl + ".ppp");
    if (fetchToFile(a.filePath, local, buf) != MEDIA_SIZE) throw new IOException("short media");
    String path = local.getPath();
    writeFile(new File(dir, "data.txt"), encode(a, path));
    syncDir(dir);
    a.filePath = path;
    view.ToviAd_ADIF_DisplayStart(a.toResponse(), 0, 0);
  }

  // ---------------------------------------------------------------- measuring

  enum Figure {
    CACHED("cached", "cached delivery, Wi-Fi off", "engine cached delivery, Wi-Fi off", "java.io"),
    TEXT("network-text", "network delivery, text ad", "engine text ad from the network",
        "HttpURLConnection, java.io"),
    MEDIA("network-media-100k", "network delivery, media ad, 100 KiB file",
        "engine media ad from the network, 100 KiB", "HttpURLConnection, java.io");

    final String id;
    final String title;
    // The figure's name in the benchmark runner's table, and what its baseline is.
    final String resultName;
    final String baselineName;

    Figure(String id, String title, String resultName, String baselineName) {
      this.id = id;
      this.title = title;
      this.resultName = resultName;
      this.baselineName = baselineName;
    }
  }

  /** What one side measured for one figure. */
  static final class Side {
    final List<Double> latenciesMs = new ArrayList<Double>();
    // Phases of the network deliveries: request -> the server has the ad request; that -> the
    // server has the media request; the server's last request -> the view has the ad.
    final List<Double> toServerMs = new ArrayList<Double>();
    final List<Double> toMediaMs = new ArrayList<Double>();
    final List<Double> toViewMs = new ArrayList<Double>();
    long processCpuNs;
    long serverCpuNs;
    long callerCpuNs;
    int bad;
  }

  private static String nextAdl(Figure f) {
    int n = sequence.incrementAndGet();
    switch (f) {
      case CACHED:
        return CACHED_ADL;
      case TEXT:
        return "t" + n;
      default:
        return "m" + n;
    }
  }

  /** CPU time of the in-process server's threads (ThreadMXBean), by thread id. */
  private static Map<Long, Long> serverThreadCpu() {
    Map<Long, Long> out = new HashMap<Long, Long>();
    for (Thread t : Thread.getAllStackTraces().keySet()) {
      String name = t.getName();
      if (name.startsWith(SERVER_THREAD_PREFIX) || name.startsWith("HTTP-Dispatcher")
          || name.startsWith("idle-timeout")) {
        long ns = THREADS.getThreadCpuTime(t.getId());
        if (ns >= 0) out.put(t.getId(), ns);
      }
    }
    return out;
  }

  private static long serverCpuSince(Map<Long, Long> before) {
    long sum = 0;
    for (Map.Entry<Long, Long> e : serverThreadCpu().entrySet()) {
      Long b = before.get(e.getKey());
      sum += e.getValue() - (b == null ? 0 : b);
    }
    return sum;
  }

  /** Checks that a delivery is the ad that was asked for; false (and a message) when not. */
  private static boolean check(Figure f, boolean ours, String adl, TimedView v) {
    String side = ours ? "library" : "baseline";
    ToviAdResponseData d = v.data;
    String why = null;
    if (v.code != 0 || d == null) {
      why = "code " + v.code;
    } else if (f == Figure.TEXT) {
      if (!("Bench text ad for " + adl).equals(d.text) || d.category != 1) why = "text " + d.text;
    } else {
      String want =
          (ours || f == Figure.CACHED ? cacheRoot : baselineRoot)
              + "/" + TOVICODE + "/" + adl + "/" + adl + ".ppp";
      if (!want.equals(d.filePath)) {
        why = "filePath " + d.filePath + ", expected " + want;
      } else if (new File(d.filePath).length() != MEDIA_SIZE) {
        why = "media file of " + new File(d.filePath).length() + " bytes";
      } else if (!("Media " + adl).equals(d.name) || d.category != 0 || d.width != 320) {
        why = "fields " + d.name + " " + d.category + " " + d.width;
      }
    }
    if (why != null) {
      if (problems++ < 10) {
        System.out.println("wrong delivery (" + side + ", " + f.id + ", " + adl + "): " + why);
      }
      return false;
    }
    return true;
  }

  /** One delivery; its latency in ms, or a negative number when it went wrong. */
  private static double one(Figure f, boolean ours, byte[] buf, List<TimedView> views, Side side)
      throws Exception {
    String adl = nextAdl(f);
    TimedView view = new TimedView();
    views.add(view);
    long t0 = System.nanoTime();
    if (ours) {
      oursDeliver(view, adl);
    } else if (f == Figure.CACHED) {
      baselineCached(view, adl);
    } else {
      baselineNetwork(view, adl, buf);
    }
    if (!view.await(WAIT_MS)) {
      if (problems++ < 10) {
        System.out.println("no delivery within " + WAIT_MS + " ms (" + (ours ? "library" : "baseline")
            + ", " + f.id + ", " + adl + ")");
      }
      return -1;
    }
    double ms = (view.deliveredAt - t0) / 1e6;
    if (!check(f, ours, adl, view)) return -1;
    Long atServer = adArrival.remove(adl);
    Long atMedia = mediaArrival.remove(adl);
    if (side != null && f != Figure.CACHED && atServer != null) {
      side.toServerMs.add((atServer - t0) / 1e6);
      long last = atServer;
      if (f == Figure.MEDIA && atMedia != null) {
        side.toMediaMs.add((atMedia - atServer) / 1e6);
        last = atMedia;
      }
      side.toViewMs.add((view.deliveredAt - last) / 1e6);
    }
    return ms;
  }

  private static void block(Figure f, boolean ours, int count, Side side, byte[] buf,
      List<TimedView> views, long gapMs) throws Exception {
    Map<Long, Long> server0 = serverThreadCpu();
    long caller0 = THREADS.getCurrentThreadCpuTime();
    long cpu0 = processCpu();
    for (int i = 0; i < count; ++i) {
      double ms = one(f, ours, buf, views, side);
      if (gapMs > 0) Thread.sleep(gapMs);
      if (side == null) continue;
      if (ms < 0) {
        side.bad++;
      } else {
        side.latenciesMs.add(ms);
      }
    }
    long cpu1 = processCpu();
    long caller1 = THREADS.getCurrentThreadCpuTime();
    long server = serverCpuSince(server0);
    if (side != null) {
      side.processCpuNs += cpu1 - cpu0;
      side.serverCpuNs += server;
      side.callerCpuNs += caller1 - caller0;
    }
  }

  private static double percentile(List<Double> values, double p) {
    if (values.isEmpty()) return Double.NaN;
    double[] v = new double[values.size()];
    for (int i = 0; i < v.length; ++i) v[i] = values.get(i);
    Arrays.sort(v);
    if (p == 50 && v.length % 2 == 0) return (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
    int rank = (int) Math.ceil(p / 100.0 * v.length) - 1;
    return v[Math.max(0, Math.min(v.length - 1, rank))];
  }

  private static String f2(double v) {
    if (Double.isNaN(v)) return "-";
    return String.format(Locale.ROOT, "%.3f", v);
  }

  /** One line of the tables: a figure measured back to back or spaced. */
  static final class Row {
    final Figure figure;
    final String id;
    final long gapMs;
    Side ours;
    Side baseline;

    Row(Figure figure, long gapMs) {
      this.figure = figure;
      this.gapMs = gapMs;
      this.id = gapMs > 0 ? figure.id + "-spaced" : figure.id;
    }
  }

  /** Warms both sides up (when asked), then measures them in alternating blocks. */
  private static Side[] measure(Figure f, int n, int warm, List<TimedView> views, long gapMs)
      throws Exception {
    byte[] buf = new byte[65536];
    Ad_Utils.setWiFi(f != Figure.CACHED);
    // A cached delivery takes microseconds: ten times the warm-up lets the JIT settle.
    int warmCount = f == Figure.CACHED ? warm * 10 : warm;
    block(f, true, warmCount, null, buf, views, 0);
    block(f, false, warmCount, null, buf, views, 0);
    Side ours = new Side();
    Side baseline = new Side();
    for (int b = 0; b < BLOCKS; ++b) {
      int count = n / BLOCKS + (b < n % BLOCKS ? 1 : 0);
      // Alternate which side goes first so that neither always follows the other.
      boolean oursFirst = b % 2 == 0;
      block(f, oursFirst, count, oursFirst ? ours : baseline, buf, views, gapMs);
      Thread.sleep(50);
      block(f, !oursFirst, count, oursFirst ? baseline : ours, buf, views, gapMs);
      Thread.sleep(50);
    }
    return new Side[] {ours, baseline};
  }

  /** A network delivery of a media ad at the location that figure (a) then reads. */
  private static void prepareCachedLocation(List<TimedView> views) throws Exception {
    Ad_Utils.setWiFi(true);
    TimedView view = new TimedView();
    views.add(view);
    Ad_Logic.ad_logic_req_interface(request(CACHED_ADL), view);
    if (!view.await(WAIT_MS) || view.code != 0) {
      throw new IllegalStateException("the cached location could not be filled");
    }
  }

  public static void main(String[] args) throws Exception {
    int n = args.length > 0 ? Integer.parseInt(args[0]) : 200;
    int warm = args.length > 1 ? Integer.parseInt(args[1]) : 100;
    List<Figure> figures = new ArrayList<Figure>();
    for (Figure f : Figure.values()) {
      if (args.length < 3 || Arrays.asList(args[2].split(",")).contains(f.id)) figures.add(f);
    }
    spacedGapMs = Long.getLong("bench.gapMs", 20L);
    baselineSync = Boolean.getBoolean("bench.baselineSync");
    String cpuLib = System.getProperty("bench.cpulib");
    if (cpuLib != null && !cpuLib.isEmpty()) {
      System.load(cpuLib);
      preciseCpu = processCpuNs() >= 0;
    }
    System.setProperty("http.keepAlive", "false");
    System.setProperty("sun.net.httpserver.nodelay", "true");
    cacheRoot = System.getenv("TOVIAD_CACHE_ROOT");
    if (cacheRoot == null || !new File(cacheRoot).isDirectory()) {
      System.err.println("TOVIAD_CACHE_ROOT must name an existing (empty) directory");
      System.exit(2);
    }
    baselineRoot = cacheRoot + "/baseline-side";
    media = new byte[MEDIA_SIZE];
    new Random(1).nextBytes(media);
    Throwable loadError = Ad_Utils.loadNative();
    if (loadError != null) {
      System.err.println("cannot load the library: " + loadError);
      System.exit(2);
    }
    HttpServer server = startServer();
    port = server.getAddress().getPort();
    base = "http://127.0.0.1:" + port + "/ad?x=1";
    List<TimedView> views = new ArrayList<TimedView>();

    prepareCachedLocation(views);
    List<Row> rows = new ArrayList<Row>();
    for (Figure f : figures) {
      rows.add(new Row(f, 0));
      if (spacedGapMs > 0) rows.add(new Row(f, spacedGapMs));
    }
    for (Row r : rows) {
      // The spaced pass follows the figure's back-to-back pass: its warm-up is short.
      Side[] s = measure(r.figure, n, r.gapMs > 0 ? warm / 10 : warm, views, r.gapMs);
      r.ours = s[0];
      r.baseline = s[1];
    }

    // Late second deliveries (a cache timer that fired after all) would not show in the times.
    Thread.sleep(200);
    int extra = 0;
    for (TimedView v : views) extra += Math.max(0, v.count() - 1);
    Ad_Utils.setWiFi(true);

    System.out.println();
    System.out.println("engine deliveries: " + n + " per side and figure after " + warm
        + " warm-up (" + warm * 10 + " for cached), in " + BLOCKS + " alternating blocks; one JVM ("
        + System.getProperty("java.vm.name") + " " + System.getProperty("java.version")
        + "), " + Runtime.getRuntime().availableProcessors() + " cores");
    System.out.println("server: com.sun.net.httpserver on 127.0.0.1:" + port + ", " + SERVER_THREADS
        + " threads, TCP_NODELAY; Connection: close on both sides; intTimeOut " + TIME_OUT_MS
        + " ms");
    System.out.println("baseline: java.io and HttpURLConnection on the caller's thread; "
        + (baselineSync ? "syncs each file it writes and the directory (bench.baselineSync)"
            : "writes files without syncing them"));
    System.out.println("time: request -> ToviAd_ADIF_DisplayStart on the view (System.nanoTime); "
        + "deliveries back to back"
        + (spacedGapMs > 0 ? ", and '-spaced' with a pause of " + spacedGapMs
            + " ms after each delivery" : ""));
    System.out.println("cpu ours/base: process CPU time ("
        + (preciseCpu ? "clock_gettime(CLOCK_PROCESS_CPUTIME_ID), all threads incl. ended ones"
            : "OperatingSystemMXBean.getProcessCpuTime, 10 ms ticks")
        + ") over each side's blocks / deliveries,");
    System.out.println("     the in-process server's threads and JVM housekeeping (GC, JIT) included;"
        + " breakdown below");
    System.out.println();
    String head = String.format(Locale.ROOT, "%-25s %9s %9s | %9s %9s | %6s | %9s %9s | %s",
        "figure", "ours med", "p90", "base med", "p90", "ratio", "cpu ours", "cpu base", "goal");
    System.out.println(head);
    StringBuilder rule = new StringBuilder();
    for (int i = 0; i < head.length(); ++i) rule.append('-');
    System.out.println(rule);
    List<String> lines = new ArrayList<String>();
    List<String> cpuRows = new ArrayList<String>();
    for (Row row : rows) {
      Side ours = row.ours;
      Side bl = row.baseline;
      double om = percentile(ours.latenciesMs, 50);
      double op = percentile(ours.latenciesMs, 90);
      double bm = percentile(bl.latenciesMs, 50);
      double bp = percentile(bl.latenciesMs, 90);
      double ratio = om / bm;
      int oc = Math.max(1, ours.latenciesMs.size() + ours.bad);
      int bc = Math.max(1, bl.latenciesMs.size() + bl.bad);
      double ocpu = ours.processCpuNs / 1e6 / oc;
      double ocl = (ours.processCpuNs - ours.serverCpuNs) / 1e6 / oc;
      double bcpu = bl.processCpuNs / 1e6 / bc;
      double bcl = (bl.processCpuNs - bl.serverCpuNs) / 1e6 / bc;
      System.out.println(String.format(Locale.ROOT,
          "%-25s %9s %9s | %9s %9s | %5.2fx | %9s %9s | <= 1.0x%s",
          row.id, f2(om), f2(op), f2(bm), f2(bp), ratio, f2(ocpu), f2(bcpu),
          ours.bad + bl.bad > 0 ? "  (" + ours.bad + " + " + bl.bad + " wrong deliveries)" : ""));
      cpuRows.add(String.format(Locale.ROOT, "%-25s | %9s %9s %9s | %9s %9s %9s", row.id,
          f2(ocpu), f2(ocl), f2(ours.callerCpuNs / 1e6 / oc), f2(bcpu), f2(bcl),
          f2(bl.callerCpuNs / 1e6 / bc)));
      // The runner's result line (bench/README.md): times, ratio = ours / baseline.
      lines.add(String.format(Locale.ROOT, "@result %s%s, median | %s ms | %s ms (%s) | %.2f | <= 1",
          row.figure.resultName, row.gapMs > 0 ? ", spaced" : "", f2(om), f2(bm),
          row.figure.baselineName, ratio));
    }
    System.out.println();
    System.out.println("cpu ms per delivery: 'process' = all threads; 'client' = process minus the"
        + " server's threads; 'caller' = the requesting thread alone (ThreadMXBean)");
    System.out.println(String.format(Locale.ROOT, "%-25s | %9s %9s %9s | %9s %9s %9s", "figure",
        "ours proc", "client", "caller", "base proc", "client", "caller"));
    for (String r : cpuRows) System.out.println(r);
    boolean anyNetwork = false;
    for (Figure f : figures) anyNetwork |= f != Figure.CACHED;
    if (anyNetwork) {
      System.out.println();
      System.out.println("phases, medians in ms: request -> server has the ad request | -> server has"
          + " the media request | server's last request -> view has the ad");
      System.out.println(String.format(Locale.ROOT, "%-25s | %9s %9s %9s | %9s %9s %9s", "figure",
          "ours req", "media", "view", "base req", "media", "view"));
      for (Row row : rows) {
        if (row.figure == Figure.CACHED) continue;
        Side[] s = {row.ours, row.baseline};
        System.out.println(String.format(Locale.ROOT, "%-25s | %9s %9s %9s | %9s %9s %9s", row.id,
            f2(percentile(s[0].toServerMs, 50)), f2(percentile(s[0].toMediaMs, 50)),
            f2(percentile(s[0].toViewMs, 50)), f2(percentile(s[1].toServerMs, 50)),
            f2(percentile(s[1].toMediaMs, 50)), f2(percentile(s[1].toViewMs, 50))));
      }
    }
    System.out.println();
    for (Figure f : figures) System.out.println("  " + f.id + ": " + f.title);
    if (spacedGapMs > 0) {
      System.out.println("  -spaced: the same with a pause of " + spacedGapMs
          + " ms after each delivery (no overlap with the previous delivery's trailing work)");
    }
    System.out.println("  times in ms; ratio = ours median / baseline median");
    if (extra > 0) System.out.println("late extra deliveries seen: " + extra);
    System.out.println();
    for (String l : lines) System.out.println(l);

    server.stop(0);
    Ad_Logic.ad_logic_uninit();
    System.exit(problems > 0 || extra > 0 ? 1 : 0);
  }
}
