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
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.net.HttpURLConnection;
import java.net.URL;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Random;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import okhttp3.Call;
import okhttp3.Callback;
import okhttp3.OkHttpClient;
import okhttp3.Request;
import okhttp3.Response;
import okhttp3.ResponseBody;

/**
 * Ad deliveries as a phone app sees them: the shipped library against two clients written the
 * way an app would write them, each doing the same crash-safe work, in one JVM and one run, all
 * against one nginx (a separate process, so that none of its work is counted here).
 *
 * <p>Sides:
 *
 * <ul>
 *   <li>ours: {@code Ad_Logic.ad_logic_req_interface} with the reference Java half (pooled timer
 *       threads); the view's {@code ToviAd_ADIF_DisplayStart} is the end.
 *   <li>java: {@code HttpURLConnection} with its default keep-alive, on one worker thread started
 *       before the run (an app's background executor).
 *   <li>okhttp: OkHttp 3 (Debian's libokhttp-java) with its default connection pool and
 *       dispatcher, {@code enqueue} and its callbacks.
 * </ul>
 *
 * <p>The same work on every side: the Wi-Fi check ({@code Ad_Utils.OnWiFiNetwork}, as the library
 * asks it); the ad request with the library's URL and header lines; for a text ad the view first,
 * then the 10168-byte record written to {@code data.txt.tmp}, synced ({@code fdatasync}) and
 * renamed over {@code data.txt}; for a media ad the media downloaded to {@code
 * <adl>.ppp.download} and synced, the record written and synced under its temporary name, the
 * media renamed into place, then the record, then the view. The cached ad (Wi-Fi off): the record
 * read, its media file checked, the view. Locations are reused as an app reuses them (a few per
 * side, round robin), so nobody pays a new directory per delivery.
 *
 * <p>Figures per delivery kind (cached; text; media with a 100 KiB file from a second host) and
 * spacing (isolated: a pause of {@code -Dbench.gapMs}, default 400, after each delivery, longer
 * than the library's polling idle time, so every delivery needs fresh timers; back to back: the
 * next request when the view has the ad): time from the request to the view's callback (p50,
 * p90); CPU per delivery (process CPU clock, all threads); Java threads started per delivery
 * (ThreadMXBean); voluntary context switches per delivery (getrusage, all threads); both also
 * with the JVM's idle rate, measured before the run, taken off. Plus the bytes fetched for a
 * media ad served twice at one location (nginx's log, $bytes_sent). Sides run in alternating
 * blocks after a warm-up.
 *
 * <p>Arguments: {@code mode docroot access-log ad-host media-host port}; properties {@code
 * bench.n} (deliveries per side, figure and spacing; default 60), {@code bench.nLinked} (the same
 * when the mode is not loopback; default 24), {@code bench.warm} (default 20), {@code
 * bench.gapMs}. TOVIAD_CACHE_ROOT names an empty directory.
 */
public final class EngineBench {
  private static final int RECORD_SIZE = 10168;
  private static final int MEDIA_SIZE = 100 * 1024;
  private static final int TIME_OUT_MS = 5000;
  private static final long WAIT_MS = 20000;
  private static final int BLOCKS = 3;
  private static final int LOCATIONS = 4;
  private static final String TOVICODE = "benchpub";
  private static final String USER_AGENT =
      "NokiaN73-1/4.0736.3.2.1 Series60/3.0 Profile/MIDP-2.0 Configuration/CLDC-1.1";

  private static final ThreadMXBean THREADS = ManagementFactory.getThreadMXBean();

  private static String mode;
  private static String cacheRoot;
  private static String baselineRoot;
  private static String adHost;
  private static String mediaHost;
  private static int port;
  private static String base;
  private static File docroot;
  private static File accessLog;
  private static int problems;

  private static ExecutorService javaWorker;
  private static OkHttpClient okhttp;

  private EngineBench() {}

  /** CLOCK_PROCESS_CPUTIME_ID in ns (process_cpu.c). */
  private static native long processCpuNs();

  /** getrusage(RUSAGE_SELF).ru_nvcsw: voluntary context switches of all threads. */
  private static native long voluntarySwitches();

  // ------------------------------------------------------------------ the server's files

  enum Kind {
    CACHED,
    TEXT,
    MEDIA
  }

  enum Side {
    OURS("ours", 'o'),
    JAVA("java", 'j'),
    OKHTTP("okhttp", 'k');

    final String id;
    final char letter;

    Side(String id, char letter) {
      this.id = id;
      this.letter = letter;
    }
  }

  private static String origin(String host) {
    return "http://" + host + (port == 80 ? "" : ":" + port);
  }

  private static String group(int n) {
    return "<group><type>" + n + "</type><target>http://" + adHost + "/t" + n + "</target>"
        + "<content>content " + n + "</content><reportUrl>http://" + adHost + "/r" + n
        + "</reportUrl></group>";
  }

  private static String adXml(String adl, boolean media) {
    String o = origin(adHost);
    return "<ad><result>true</result><name>" + (media ? "Media " : "Text ") + adl + "</name>"
        + "<category>" + (media ? 0 : 1) + "</category>" + group(1) + group(2) + group(3)
        + "<text>Bench " + (media ? "media" : "text") + " ad for " + adl + "</text><murl></murl>"
        + "<height>50</height><width>320</width><loop>0</loop><duration>10</duration>"
        + "<interval>30</interval><req_amount>1</req_amount>"
        + (media ? "<filePath>" + origin(mediaHost) + "/media/" + adl + ".jpg</filePath>" : "")
        + "<clickUrl>" + o + "/click?a=" + adl + "</clickUrl>"
        + "<exposureUrlS>" + o + "/s?a=" + adl + "</exposureUrlS>"
        + "<exposureUrlE>" + o + "/e?a=" + adl + "</exposureUrlE></ad>";
  }

  /** The location codes of a side: its text and media locations, reused round robin. */
  private static String location(Side s, Kind k, int n) {
    switch (k) {
      case CACHED:
        return "c" + s.letter;
      case TEXT:
        return "t" + s.letter + (n % LOCATIONS);
      default:
        return "m" + s.letter + (n % LOCATIONS);
    }
  }

  private static String twiceLocation(Side s) {
    return "r" + s.letter;
  }

  private static void writeDocroot() throws IOException {
    File ads = new File(docroot, "ads");
    File media = new File(docroot, "media");
    ads.mkdirs();
    media.mkdirs();
    byte[] body = new byte[MEDIA_SIZE];
    new Random(1).nextBytes(body);
    for (Side s : Side.values()) {
      List<String> medias = new ArrayList<String>();
      for (int i = 0; i < LOCATIONS; i++) {
        Files.write(new File(ads, location(s, Kind.TEXT, i) + ".xml").toPath(),
            adXml(location(s, Kind.TEXT, i), false).getBytes(StandardCharsets.UTF_8));
        medias.add(location(s, Kind.MEDIA, i));
      }
      medias.add(location(s, Kind.CACHED, 0));
      medias.add(twiceLocation(s));
      for (String adl : medias) {
        Files.write(new File(ads, adl + ".xml").toPath(),
            adXml(adl, true).getBytes(StandardCharsets.UTF_8));
        Files.write(new File(media, adl + ".jpg").toPath(), body);
      }
    }
  }

  // ------------------------------------------------------------------ the view

  /** A view that stamps its first delivery. */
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

  // ------------------------------------------------------------------ ours

  private static ToviAdRequestData request(String adl) {
    ToviAdRequestData r = new ToviAdRequestData();
    r.strToviCode = TOVICODE;
    r.strToviUrl = base;
    r.strAdlCode = adl;
    r.strVersion = "1.0";
    r.strResponeFormat = "xml";
    r.intWidth = 320;
    r.intHeight = 50;
    r.intTimeOut = TIME_OUT_MS;
    return r;
  }

  // ------------------------------------------------------------------ the baselines' work

  /** The same URL as the library composes for these request fields. */
  private static String requestUrl(String adl, boolean onWiFi) {
    return base + "&tovicode=" + TOVICODE + "&adlcode=" + adl + "&v=1.0&fmt=xml&w=320&h=50"
        + "&ic=0&nt=" + (onWiFi ? 1 : 0);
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

  /** The 10168-byte cache record of an ad. */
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

  /** A location's folder in the baselines' store (made once, as the library makes its own). */
  private static File locationDir(String adl) {
    File dir = new File(baselineRoot + "/" + TOVICODE + "/" + adl);
    if (!dir.isDirectory()) dir.mkdirs();
    return dir;
  }

  /** Writes bytes to a new file and syncs its data (fdatasync), as the library's store does. */
  private static void writeSynced(File f, byte[] bytes) throws IOException {
    try (FileOutputStream out = new FileOutputStream(f)) {
      out.write(bytes);
      out.getChannel().force(false);
    }
  }

  private static void rename(File from, File to) throws IOException {
    Files.move(from.toPath(), to.toPath(), StandardCopyOption.ATOMIC_MOVE,
        StandardCopyOption.REPLACE_EXISTING);
  }

  /** A text ad's store: the record under its temporary name, synced, renamed over. */
  private static void storeText(String adl, Ad a) throws IOException {
    File dir = locationDir(adl);
    File temp = new File(dir, "data.txt.tmp");
    writeSynced(temp, encode(a, null));
    rename(temp, new File(dir, "data.txt"));
  }

  /**
   * A media ad's store once its download sits synced in {@code <adl>.ppp.download}: the record
   * synced under its temporary name, the media moved into place, then the record; returns the
   * media's path.
   */
  private static String storeMedia(String adl, Ad a, File download) throws IOException {
    File dir = download.getParentFile();
    File media = new File(dir, adl + ".ppp");
    File temp = new File(dir, "data.txt.tmp");
    writeSynced(temp, encode(a, media.getPath()));
    rename(download, media);
    rename(temp, new File(dir, "data.txt"));
    return media.getPath();
  }

  /** Copies a body into a new file, synced; returns its length. */
  private static long download(InputStream in, File file, byte[] buf) throws IOException {
    long total = 0;
    try (FileOutputStream out = new FileOutputStream(file)) {
      for (int n; (n = in.read(buf)) > 0; ) {
        out.write(buf, 0, n);
        total += n;
      }
      out.getChannel().force(false);
    }
    return total;
  }

  /** The cached ad of a location from a store (the library's record format). */
  private static void deliverCached(String root, String adl, AdView view) {
    byte[] rec = new byte[RECORD_SIZE];
    File record = new File(root + "/" + TOVICODE + "/" + adl + "/data.txt");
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

  // ------------------------------------------------------------------ java: HttpURLConnection

  private static HttpURLConnection open(String url) throws IOException {
    HttpURLConnection c = (HttpURLConnection) new URL(url).openConnection();
    c.setRequestProperty("User-Agent", USER_AGENT);
    c.setRequestProperty("Accept", "*/*");
    c.setUseCaches(false);
    c.setConnectTimeout(TIME_OUT_MS);
    c.setReadTimeout(TIME_OUT_MS);
    return c;
  }

  /** A body read to its end and the stream closed, so that the connection is kept. */
  private static String fetchText(String url, byte[] buf) throws IOException {
    HttpURLConnection c = open(url);
    if (c.getResponseCode() != 200) throw new IOException("status " + c.getResponseCode());
    ByteArrayOutputStream body = new ByteArrayOutputStream(2048);
    try (InputStream in = c.getInputStream()) {
      for (int n; (n = in.read(buf)) > 0; ) body.write(buf, 0, n);
    }
    return new String(body.toByteArray(), StandardCharsets.UTF_8);
  }

  private static void javaDeliver(String adl, AdView view, byte[] buf) {
    try {
      boolean wifi = Ad_Utils.OnWiFiNetwork();
      if (!wifi) {
        deliverCached(baselineRoot, adl, view);
        return;
      }
      Ad a = parse(fetchText(requestUrl(adl, true), buf));
      if (!"true".equals(a.result)) {
        view.ToviAd_ADIF_DisplayStart(null, -100, 0);
        return;
      }
      if (a.category == 1) {
        view.ToviAd_ADIF_DisplayStart(a.toResponse(), 0, 0);
        storeText(adl, a);
        return;
      }
      File download = new File(locationDir(adl), adl + ".ppp.download");
      HttpURLConnection c = open(a.filePath);
      if (c.getResponseCode() != 200) throw new IOException("media status " + c.getResponseCode());
      long got;
      try (InputStream in = c.getInputStream()) {
        got = download(in, download, buf);
      }
      if (got != MEDIA_SIZE) throw new IOException("media of " + got + " bytes");
      a.filePath = storeMedia(adl, a, download);
      view.ToviAd_ADIF_DisplayStart(a.toResponse(), 0, 0);
    } catch (IOException e) {
      System.out.println("java side: " + e);
      view.ToviAd_ADIF_DisplayStart(null, -100, 0);
    }
  }

  // ------------------------------------------------------------------ okhttp

  private static Request okRequest(String url) {
    return new Request.Builder().url(url).header("User-Agent", USER_AGENT)
        .header("Accept", "*/*").build();
  }

  private static void okFailed(AdView view, Object why) {
    System.out.println("okhttp side: " + why);
    view.ToviAd_ADIF_DisplayStart(null, -100, 0);
  }

  private static void okDeliver(final String adl, final AdView view) {
    if (!Ad_Utils.OnWiFiNetwork()) {
      deliverCached(baselineRoot, adl, view);
      return;
    }
    okhttp.newCall(okRequest(requestUrl(adl, true))).enqueue(new Callback() {
      @Override
      public void onFailure(Call call, IOException e) {
        okFailed(view, e);
      }

      @Override
      public void onResponse(Call call, Response response) {
        try (ResponseBody body = response.body()) {
          if (response.code() != 200) {
            okFailed(view, "status " + response.code());
            return;
          }
          final Ad a = parse(body.string());
          if (!"true".equals(a.result)) {
            view.ToviAd_ADIF_DisplayStart(null, -100, 0);
            return;
          }
          if (a.category == 1) {
            view.ToviAd_ADIF_DisplayStart(a.toResponse(), 0, 0);
            storeText(adl, a);
            return;
          }
          okhttp.newCall(okRequest(a.filePath)).enqueue(new Callback() {
            @Override
            public void onFailure(Call call, IOException e) {
              okFailed(view, e);
            }

            @Override
            public void onResponse(Call call, Response media) {
              try (ResponseBody mb = media.body()) {
                if (media.code() != 200) {
                  okFailed(view, "media status " + media.code());
                  return;
                }
                File download = new File(locationDir(adl), adl + ".ppp.download");
                long got = download(mb.byteStream(), download, new byte[65536]);
                if (got != MEDIA_SIZE) throw new IOException("media of " + got + " bytes");
                a.filePath = storeMedia(adl, a, download);
                view.ToviAd_ADIF_DisplayStart(a.toResponse(), 0, 0);
              } catch (IOException e) {
                okFailed(view, e);
              }
            }
          });
        } catch (IOException e) {
          okFailed(view, e);
        }
      }
    });
  }

  // ------------------------------------------------------------------ one delivery

  private static final byte[] JAVA_BUF = new byte[65536];

  private static void send(Side side, String adl, final TimedView view) {
    switch (side) {
      case OURS:
        Ad_Logic.ad_logic_req_interface(request(adl), view);
        break;
      case JAVA:
        if (!Ad_Utils.OnWiFiNetwork()) {
          // The cached ad comes on the caller's thread, as the library gives it.
          javaDeliver(adl, view, JAVA_BUF);
        } else {
          javaWorker.execute(() -> javaDeliver(adl, view, JAVA_BUF));
        }
        break;
      default:
        okDeliver(adl, view);
    }
  }

  /** Checks that a delivery is the ad asked for; false (and a message) when not. */
  private static boolean check(Side side, Kind kind, String adl, TimedView v) {
    ToviAdResponseData d = v.data;
    String why = null;
    if (v.code != 0 || d == null) {
      why = "code " + v.code;
    } else if (kind == Kind.TEXT) {
      if (!("Bench text ad for " + adl).equals(d.text) || d.category != 1) why = "text " + d.text;
    } else {
      String root = side == Side.OURS ? cacheRoot : baselineRoot;
      String want = root + "/" + TOVICODE + "/" + adl + "/" + adl + ".ppp";
      // The library gives every media file a name of its own: {adl}-{n}.ppp.
      String prefix = root + "/" + TOVICODE + "/" + adl + "/" + adl + "-";
      boolean own = side == Side.OURS && d.filePath != null && d.filePath.startsWith(prefix)
          && d.filePath.endsWith(".ppp")
          && d.filePath.substring(prefix.length(), d.filePath.length() - 4).matches("[0-9]+");
      if (side == Side.OURS ? !own : !want.equals(d.filePath)) {
        why = "filePath " + d.filePath + ", expected " + want;
      } else if (new File(d.filePath).length() != MEDIA_SIZE) {
        why = "media file of " + new File(d.filePath).length() + " bytes";
      } else if (!("Media " + adl).equals(d.name) || d.category != 0 || d.width != 320) {
        why = "fields " + d.name + " " + d.category + " " + d.width;
      }
    }
    if (why != null) {
      if (problems++ < 10) {
        System.out.println("wrong delivery (" + side.id + ", " + kind + ", " + adl + "): " + why);
      }
      return false;
    }
    return true;
  }

  /** A measured network delivery, on the wall clock (as nginx logs), for the phase table. */
  static final class Stamp {
    final String adl;
    final double sentMs;
    double deliveredMs;

    Stamp(String adl, double sentMs) {
      this.adl = adl;
      this.sentMs = sentMs;
    }
  }

  private static List<Stamp> stamps;

  private static double wallMs() {
    java.time.Instant now = java.time.Instant.now();
    return now.getEpochSecond() * 1e3 + now.getNano() / 1e6;
  }

  /** One delivery; its time in ms, or -1 when it went wrong. */
  private static double one(Side side, Kind kind, String adl, List<TimedView> views)
      throws InterruptedException {
    TimedView view = new TimedView();
    views.add(view);
    Stamp stamp = stamps != null ? new Stamp(adl, wallMs()) : null;
    long t0 = System.nanoTime();
    send(side, adl, view);
    if (!view.await(WAIT_MS)) {
      if (problems++ < 10) {
        System.out.println("no delivery within " + WAIT_MS + " ms (" + side.id + ", " + kind + ", "
            + adl + ")");
      }
      return -1;
    }
    double ms = (view.deliveredAt - t0) / 1e6;
    if (stamp != null) {
      stamp.deliveredMs = stamp.sentMs + ms;
      stamps.add(stamp);
    }
    return check(side, kind, adl, view) ? ms : -1;
  }

  // ------------------------------------------------------------------ measuring

  /** What one side's blocks of one figure added up to. */
  static final class Tally {
    final List<Double> ms = new ArrayList<Double>();
    final List<Stamp> stamps = new ArrayList<Stamp>();
    int bad;
    long cpuNs;
    long callerCpuNs;
    long switches;
    long threads;
    long poolThreads;
    long wallNs;

    int deliveries() {
      return Math.max(1, ms.size() + bad);
    }
  }

  /**
   * The JVM's own rates while nothing is asked of it (GC, compiler, housekeeping threads): the
   * lowest of a few short windows, measured after each figure's warm-up.
   */
  static final class Idle {
    double cpuPerNs = Double.MAX_VALUE;
    double switchesPerNs = Double.MAX_VALUE;
  }

  private static Idle measureIdle() throws InterruptedException {
    Idle idle = new Idle();
    for (int i = 0; i < 4; i++) {
      long w0 = System.nanoTime();
      long c0 = processCpuNs();
      long s0 = voluntarySwitches();
      Thread.sleep(250);
      long w1 = System.nanoTime();
      idle.cpuPerNs = Math.min(idle.cpuPerNs, (double) (processCpuNs() - c0) / (w1 - w0));
      idle.switchesPerNs =
          Math.min(idle.switchesPerNs, (double) (voluntarySwitches() - s0) / (w1 - w0));
    }
    return idle;
  }

  private static int counter = 0;

  private static void block(Side side, Kind kind, int count, long gapMs, Tally t,
      List<TimedView> views) throws InterruptedException {
    long w0 = System.nanoTime();
    long c0 = processCpuNs();
    long s0 = voluntarySwitches();
    long th0 = THREADS.getTotalStartedThreadCount();
    long caller0 = THREADS.getCurrentThreadCpuTime();
    long pool0 = poolThreadsStarted();
    stamps = t != null && kind != Kind.CACHED ? t.stamps : null;
    for (int i = 0; i < count; i++) {
      double ms = one(side, kind, location(side, kind, counter++), views);
      if (gapMs > 0) Thread.sleep(gapMs);
      if (t == null) continue;
      if (ms < 0) {
        t.bad++;
      } else {
        t.ms.add(ms);
      }
    }
    stamps = null;
    if (t == null) return;
    t.wallNs += System.nanoTime() - w0;
    t.cpuNs += processCpuNs() - c0;
    t.callerCpuNs += THREADS.getCurrentThreadCpuTime() - caller0;
    t.switches += voluntarySwitches() - s0;
    t.threads += THREADS.getTotalStartedThreadCount() - th0;
    t.poolThreads += poolThreadsStarted() - pool0;
  }

  private static java.lang.reflect.Method poolCounter;

  /**
   * Threads that the reference Java half's timer pool has started (package-private there, so
   * reached by reflection): tells the library's timer threads apart from the JVM's own (compiler
   * threads are started on demand) in the threads column.
   */
  private static long poolThreadsStarted() {
    try {
      if (poolCounter == null) {
        poolCounter = Class.forName("com.tovi.ad.Ad_Timer").getDeclaredMethod("threadsStarted");
        poolCounter.setAccessible(true);
      }
      return ((Number) poolCounter.invoke(null)).longValue();
    } catch (ReflectiveOperationException | RuntimeException e) {
      return -1;
    }
  }

  private static Row measure(Kind kind, int n, int warm, long gapMs, Side[] sides,
      List<TimedView> views) throws InterruptedException {
    Ad_Utils.setWiFi(kind != Kind.CACHED);
    int warmCount = kind == Kind.CACHED ? warm * 10 : warm;
    for (Side s : sides) block(s, kind, warmCount, gapMs > 0 ? Math.min(gapMs, 50) : 0, null, views);
    Idle idle = measureIdle();
    Map<Side, Tally> out = new HashMap<Side, Tally>();
    for (Side s : sides) out.put(s, new Tally());
    for (int b = 0; b < BLOCKS; b++) {
      int count = n / BLOCKS + (b < n % BLOCKS ? 1 : 0);
      for (int i = 0; i < sides.length; i++) {
        Side s = sides[(b + i) % sides.length];
        // Each block of an isolated figure starts after a pause, as every delivery in it does.
        if (gapMs > 0) Thread.sleep(gapMs);
        block(s, kind, count, gapMs, out.get(s), views);
      }
    }
    Ad_Utils.setWiFi(true);
    return new Row(kind, gapMs > 0, out, idle);
  }

  private static double percentile(List<Double> values, double p) {
    if (values.isEmpty()) return Double.NaN;
    double[] v = new double[values.size()];
    for (int i = 0; i < v.length; ++i) v[i] = values.get(i);
    Arrays.sort(v);
    int rank = (int) Math.ceil(p / 100.0 * v.length) - 1;
    return v[Math.max(0, Math.min(v.length - 1, rank))];
  }

  private static String f3(double v) {
    return Double.isNaN(v) ? "-" : String.format(Locale.ROOT, "%.3f", v);
  }

  private static String f2(double v) {
    return Double.isNaN(v) ? "-" : String.format(Locale.ROOT, "%.2f", v);
  }

  /** One figure's results, per side. */
  static final class Row {
    final Kind kind;
    final boolean isolated;
    final Map<Side, Tally> tallies;
    final Idle idle;

    Row(Kind kind, boolean isolated, Map<Side, Tally> tallies, Idle idle) {
      this.kind = kind;
      this.isolated = isolated;
      this.tallies = tallies;
      this.idle = idle;
    }

    String name() {
      String k = kind == Kind.CACHED ? "cached" : kind == Kind.TEXT ? "text" : "media 100 KiB";
      return k + (isolated ? ", isolated" : ", back to back");
    }

    double p(Side s, double q) {
      Tally t = tallies.get(s);
      return t == null ? Double.NaN : percentile(t.ms, q);
    }

    double cpuMs(Side s, boolean net) {
      Tally t = tallies.get(s);
      if (t == null) return Double.NaN;
      double cpu = t.cpuNs - (net ? idle.cpuPerNs * t.wallNs : 0);
      return cpu / 1e6 / t.deliveries();
    }

    /** CPU of the requesting thread alone; the whole of a cached delivery on either side. */
    double callerCpuMs(Side s) {
      Tally t = tallies.get(s);
      return t == null ? Double.NaN : t.callerCpuNs / 1e6 / t.deliveries();
    }

    double switches(Side s, boolean net) {
      Tally t = tallies.get(s);
      if (t == null) return Double.NaN;
      return (t.switches - (net ? idle.switchesPerNs * t.wallNs : 0)) / t.deliveries();
    }

    double threads(Side s) {
      Tally t = tallies.get(s);
      return t == null ? Double.NaN : (double) t.threads / t.deliveries();
    }

    double poolThreads() {
      Tally t = tallies.get(Side.OURS);
      return t == null ? Double.NaN : (double) t.poolThreads / t.deliveries();
    }
  }

  /** Bytes that nginx sent for a location's requests (ad answer and media), from its log. */
  private static long bytesSent(String adl) throws IOException {
    long sum = 0;
    for (String line : Files.readAllLines(accessLog.toPath(), StandardCharsets.UTF_8)) {
      String[] f = line.split(" ");
      if (f.length < 2) continue;
      if (f[1].contains("adlcode=" + adl + "&") || f[1].equals("/media/" + adl + ".jpg")) {
        sum += Long.parseLong(f[0]);
      }
    }
    return sum;
  }

  /** nginx's log: per line the URI, when its request came in and when its answer had gone. */
  static final class Hit {
    final String uri;
    final double inMs;
    final double outMs;

    Hit(String uri, double inMs, double outMs) {
      this.uri = uri;
      this.inMs = inMs;
      this.outMs = outMs;
    }
  }

  private static List<Hit> hits() throws IOException {
    List<Hit> out = new ArrayList<Hit>();
    for (String line : Files.readAllLines(accessLog.toPath(), StandardCharsets.UTF_8)) {
      String[] f = line.split(" ");
      if (f.length < 4) continue;
      double end = Double.parseDouble(f[2]) * 1e3;
      out.add(new Hit(f[1], end - Double.parseDouble(f[3]) * 1e3, end));
    }
    return out;
  }

  /**
   * Medians of a figure's phases for one side, from nginx's log (millisecond clock): request to
   * the ad request at the server; its answer gone to the media request at the server (media ads);
   * the last answer gone to the view's callback.
   */
  private static double[] phases(List<Stamp> list, List<Hit> hits) {
    List<Double> toAd = new ArrayList<Double>();
    List<Double> toMedia = new ArrayList<Double>();
    List<Double> toView = new ArrayList<Double>();
    for (Stamp s : list) {
      Hit ad = null;
      Hit media = null;
      for (Hit h : hits) {
        if (h.inMs < s.sentMs - 1 || h.inMs > s.deliveredMs + 1) continue;
        if (h.uri.contains("adlcode=" + s.adl + "&")) ad = h;
        if (h.uri.equals("/media/" + s.adl + ".jpg")) media = h;
      }
      if (ad == null) continue;
      toAd.add(ad.inMs - s.sentMs);
      if (media != null) toMedia.add(media.inMs - ad.outMs);
      toView.add(s.deliveredMs - (media != null ? media.outMs : ad.outMs));
    }
    return new double[] {percentile(toAd, 50), percentile(toMedia, 50), percentile(toView, 50)};
  }

  /** Delivers a media ad twice at one location, isolated; the bytes fetched and both times. */
  private static long[] servedTwice(Side side, long gapMs, List<TimedView> views)
      throws Exception {
    String adl = twiceLocation(side);
    long[] out = new long[3];
    for (int i = 0; i < 2; i++) {
      Thread.sleep(gapMs);
      double ms = one(side, Kind.MEDIA, adl, views);
      out[1 + i] = (long) (ms * 1000);
    }
    // nginx writes its log line once the answer has gone out; give it a moment.
    Thread.sleep(200);
    out[0] = bytesSent(adl);
    return out;
  }

  public static void main(String[] args) throws Exception {
    if (args.length < 6) {
      System.err.println("usage: EngineBench mode docroot access-log ad-host media-host port");
      System.exit(2);
    }
    mode = args[0];
    docroot = new File(args[1]);
    accessLog = new File(args[2]);
    adHost = args[3];
    mediaHost = args[4];
    port = Integer.parseInt(args[5]);
    boolean loopback = mode.equals("loopback");
    int n = Integer.getInteger(loopback ? "bench.n" : "bench.nLinked", loopback ? 60 : 24);
    int warm = Integer.getInteger("bench.warm", 20);
    long gapMs = Long.getLong("bench.gapMs", 400L);
    System.load(System.getProperty("bench.cpulib"));
    cacheRoot = System.getenv("TOVIAD_CACHE_ROOT");
    if (cacheRoot == null || !new File(cacheRoot).isDirectory()) {
      System.err.println("TOVIAD_CACHE_ROOT must name an existing (empty) directory");
      System.exit(2);
    }
    if (cacheRoot.endsWith("/")) cacheRoot = cacheRoot.substring(0, cacheRoot.length() - 1);
    baselineRoot = cacheRoot + "-baselines";
    new File(baselineRoot).mkdirs();
    base = origin(adHost) + "/ad?x=1";
    writeDocroot();
    Throwable loadError = Ad_Utils.loadNative();
    if (loadError != null) {
      System.err.println("cannot load the library: " + loadError);
      System.exit(2);
    }
    javaWorker = Executors.newSingleThreadExecutor(r -> {
      Thread t = new Thread(r, "bench-java-worker");
      t.setDaemon(true);
      return t;
    });
    javaWorker.submit(() -> {}).get();
    okhttp = new OkHttpClient.Builder().connectTimeout(TIME_OUT_MS, TimeUnit.MILLISECONDS)
        .readTimeout(TIME_OUT_MS, TimeUnit.MILLISECONDS).build();

    List<TimedView> views = new ArrayList<TimedView>();
    // Every side's cached location holds a media ad from one network delivery.
    for (Side s : Side.values()) {
      if (one(s, Kind.MEDIA, location(s, Kind.CACHED, 0), views) < 0) {
        throw new IllegalStateException("the cached location of " + s.id + " was not filled");
      }
    }

    Side[] all = Side.values();
    Side[] cachedSides = {Side.OURS, Side.JAVA};
    List<Row> rows = new ArrayList<Row>();
    long t0 = System.nanoTime();
    for (Kind k : Kind.values()) {
      Side[] sides = k == Kind.CACHED ? cachedSides : all;
      int count = k == Kind.CACHED ? Math.max(n, 200) : n;
      rows.add(measure(k, count, warm, 0, sides, views));
      rows.add(measure(k, n, Math.max(2, warm / 4), gapMs, sides, views));
    }
    Map<Side, long[]> twice = new HashMap<Side, long[]>();
    for (Side s : all) twice.put(s, servedTwice(s, gapMs, views));
    long seconds = (System.nanoTime() - t0) / 1_000_000_000L;

    Thread.sleep(300);
    int extra = 0;
    for (TimedView v : views) extra += Math.max(0, v.count() - 1);

    String where = loopback ? "loopback" : "50 ms link";
    System.out.println();
    System.out.println("engine deliveries, " + where + " (" + mode + "): nginx at " + adHost
        + ", media from " + mediaHost + ", port " + port + "; " + n + " per side and figure ("
        + Math.max(n, 200) + " for cached), warm-up " + warm + ", " + BLOCKS
        + " alternating blocks; isolated = a pause of " + gapMs + " ms after each delivery; "
        + seconds + " s; " + System.getProperty("java.vm.name") + " "
        + System.getProperty("java.version") + ", " + Runtime.getRuntime().availableProcessors()
        + " cores");
    System.out.println("sides: ours = the library; java = HttpURLConnection (keep-alive) on one"
        + " worker; okhttp = OkHttp 3 enqueue; cached: ours and java only (OkHttp is not asked)");
    System.out.println();
    String head = String.format(Locale.ROOT, "%-27s %-7s %9s %9s %9s %9s %9s %8s %8s %8s",
        "figure", "side", "p50 ms", "p90 ms", "cpu ms", "cpu net", "caller", "threads", "vcsw",
        "vcsw net");
    System.out.println(head);
    char[] rule = new char[head.length()];
    Arrays.fill(rule, '-');
    System.out.println(new String(rule));
    for (Row r : rows) {
      for (Side s : all) {
        if (!r.tallies.containsKey(s)) continue;
        Tally t = r.tallies.get(s);
        System.out.println(String.format(Locale.ROOT,
            "%-27s %-7s %9s %9s %9s %9s %9s %8s %8s %8s%s",
            r.name(), s.id, f3(r.p(s, 50)), f3(r.p(s, 90)), f3(r.cpuMs(s, false)),
            f3(r.cpuMs(s, true)), f3(r.callerCpuMs(s)), f3(r.threads(s)), f2(r.switches(s, false)),
            f2(r.switches(s, true)), t.bad > 0 ? "  (" + t.bad + " wrong)" : ""));
      }
    }
    System.out.println("threads: every Java thread started (ThreadMXBean), the JVM's compiler"
        + " threads included; of them, started by the timer pool of the library's Java half:");
    for (Row r : rows) {
      System.out.println(String.format(Locale.ROOT, "  %-27s %8.3f per delivery", r.name(),
          r.poolThreads()));
    }
    System.out.println("'net': the JVM's idle rate taken off (per figure, after its warm-up: "
        + "the lowest of four 250 ms windows); CPU ms and switches per second when idle:");
    for (Row r : rows) {
      System.out.println(String.format(Locale.ROOT, "  %-27s %8.3f ms/s %6.1f /s", r.name(),
          r.idle.cpuPerNs * 1e9 / 1e6, r.idle.switchesPerNs * 1e9));
    }
    System.out.println();
    System.out.println("media ad served twice at one location (isolated): bytes nginx sent, and"
        + " the two delivery times");
    for (Side s : all) {
      long[] v = twice.get(s);
      System.out.println(String.format(Locale.ROOT, "  %-7s %8d bytes  %9.3f ms  %9.3f ms", s.id,
          v[0], v[1] / 1000.0, v[2] / 1000.0));
    }
    if (extra > 0) System.out.println("late extra deliveries seen: " + extra);
    System.out.println();
    System.out.println("phases, medians in ms (nginx's log, a millisecond clock: read them across"
        + " the link, not on loopback): request -> nginx has"
        + " the ad request | its answer out -> nginx has the media request | last answer out ->"
        + " the view's callback");
    List<Hit> log = hits();
    for (Row r : rows) {
      if (r.kind == Kind.CACHED) continue;
      for (Side s : all) {
        double[] p = phases(r.tallies.get(s).stamps, log);
        System.out.println(String.format(Locale.ROOT, "  %-27s %-7s %9s %9s %9s", r.name(), s.id,
            f3(p[0]), f3(p[1]), f3(p[2])));
      }
    }
    System.out.println();

    // The runner's result lines: times and CPU, ratio = ours / baseline.
    String tag = loopback ? "loopback" : "50 ms link";
    for (Row r : rows) {
      Side against = r.kind == Kind.CACHED ? Side.JAVA : Side.OKHTTP;
      String bname = against == Side.JAVA ? "java.io, same work" : "OkHttp, same work";
      String fig = "engine " + tag + ", " + r.name();
      double o50 = r.p(Side.OURS, 50);
      double b50 = r.p(against, 50);
      System.out.println(String.format(Locale.ROOT, "@result %s, p50 | %s ms | %s ms (%s) | %s | <= 1",
          fig, f3(o50), f3(b50), bname, f2(o50 / b50)));
      System.out.println(String.format(Locale.ROOT, "@result %s, p90 | %s ms | %s ms (%s) | %s | <= 1",
          fig, f3(r.p(Side.OURS, 90)), f3(r.p(against, 90)), bname,
          f2(r.p(Side.OURS, 90) / r.p(against, 90))));
      if (r.kind != Kind.CACHED) {
        System.out.println(String.format(Locale.ROOT,
            "@result %s, p50 vs Java | %s ms | %s ms (HttpURLConnection, same work) | %s | <= 1",
            fig, f3(o50), f3(r.p(Side.JAVA, 50)), f2(o50 / r.p(Side.JAVA, 50))));
      }
      // A cached delivery runs on the requesting thread on both sides: its CPU is that thread's
      // (the process's, idle rate taken off, is too noisy for some microseconds).
      boolean cached = r.kind == Kind.CACHED;
      double oc = cached ? r.callerCpuMs(Side.OURS) : r.cpuMs(Side.OURS, true);
      double bc = cached ? r.callerCpuMs(against) : r.cpuMs(against, true);
      System.out.println(String.format(Locale.ROOT,
          "@result %s, CPU per delivery%s | %s ms | %s ms (%s) | %s | <= 1", fig,
          cached ? " (requesting thread)" : "", f3(oc), f3(bc), bname, f2(oc / bc)));
      if (r.isolated) {
        System.out.println(String.format(Locale.ROOT,
            "@result %s, threads started per delivery | %s | %s (%s) | - | <= 0", fig,
            f3(r.threads(Side.OURS)), f3(r.threads(against)), against.id));
        System.out.println(String.format(Locale.ROOT,
            "@result %s, timer threads started per delivery | %s | - | - | <= 0", fig,
            f3(r.poolThreads())));
        System.out.println(String.format(Locale.ROOT,
            "@result %s, voluntary switches per delivery | %s | %s (%s) | %s | <= 1", fig,
            f2(r.switches(Side.OURS, true)), f2(r.switches(against, true)), against.id,
            f2(r.switches(Side.OURS, true) / r.switches(against, true))));
      }
    }
    long[] ours = twice.get(Side.OURS);
    long[] ok = twice.get(Side.OKHTTP);
    System.out.println(String.format(Locale.ROOT,
        "@result engine %s, media ad served twice, bytes fetched | %.1f KiB | %.1f KiB (OkHttp,"
            + " no cache) | - | <= 110",
        tag, ours[0] / 1024.0, ok[0] / 1024.0));
    System.out.println(String.format(Locale.ROOT,
        "@result engine %s, media ad served again, time | %.3f ms | %.3f ms (OkHttp) | %.2f | <= 1",
        tag, ours[2] / 1000.0, ok[2] / 1000.0, (double) ours[2] / ok[2]));
    // nginx gives its files an ETag and a Last-Modified: the second serving asks with them.
    for (Row r : rows) {
      if (r.kind == Kind.TEXT && r.isolated) {
        double text = r.p(Side.OURS, 50);
        System.out.println(String.format(Locale.ROOT,
            "@result engine %s, media ad served again with a validator, time vs a text ad |"
                + " %.3f ms | %.3f ms (ours, text, isolated, p50) | %.2f | <= 1",
            tag, ours[2] / 1000.0, text, ours[2] / 1000.0 / text));
      }
    }

    okhttp.dispatcher().executorService().shutdown();
    okhttp.connectionPool().evictAll();
    javaWorker.shutdown();
    Ad_Logic.ad_logic_uninit();
    System.exit(problems > 0 || extra > 0 ? 1 : 0);
  }
}
