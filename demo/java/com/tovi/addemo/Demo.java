package com.tovi.addemo;

import com.tovi.ad.AdView;
import com.tovi.ad.Ad_Logic;
import com.tovi.ad.Ad_Utils;
import com.tovi.ad.ToviAdRequestData;
import com.tovi.ad.ToviAdResponseData;
import java.awt.Color;
import java.awt.GradientPaint;
import java.awt.Graphics2D;
import java.awt.RenderingHints;
import java.awt.image.BufferedImage;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.concurrent.CountDownLatch;
import java.util.function.BooleanSupplier;
import javax.imageio.ImageIO;

/**
 * A real ad flow: the shipped library in this JVM, the reference Java half, and an ad server on
 * loopback that the demo starts and stops itself. Each step says what it does, prints what the
 * view received, and checks it; the exit status is 1 when any step did not do what it said.
 *
 * <p>usage: Demo --out DIR [--base URL]. With --base, ad requests go to that server instead of
 * the embedded one (it must already end inside a query, e.g. "http://host/ad?x=1"); the steps that
 * script the embedded server are then skipped.
 */
public final class Demo {
  private static final String PUB = "demo-publisher";
  /** The demo's stand-in for an app's main thread: the views' sinks run here. */
  private static final java.util.concurrent.ExecutorService UI =
      java.util.concurrent.Executors.newSingleThreadExecutor(r -> {
        Thread th = new Thread(r, "demo-ui");
        th.setDaemon(true);
        return th;
      });
  private static volatile boolean onWiFi = true;
  private static int failures;
  private static int stepNo;
  private static final List<String[]> shown = new ArrayList<>();
  private static File out;
  private static String cacheRoot;

  private Demo() {}

  public static void main(String[] args) throws Exception {
    String base = null;
    for (int i = 0; i < args.length; i++) {
      if (args[i].equals("--base") && i + 1 < args.length) {
        base = args[++i];
      } else if (args[i].equals("--out") && i + 1 < args.length) {
        out = new File(args[++i]);
      } else {
        System.err.println("usage: Demo --out DIR [--base URL]");
        System.exit(2);
      }
    }
    if (out == null) {
      out = new File("demo-out");
    }
    out.mkdirs();
    // The wiring an app does once: the cache in a folder of its own (on Android
    // context.getExternalFilesDir(null)), the Wi-Fi question, and the thread
    // the views' sinks run on (on Android a main-looper Handler).
    cacheRoot = new File(out, "cache/ToviAD").getAbsolutePath();
    Ad_Utils.setNetworkState(() -> onWiFi);
    Ad_Utils.setMainThread(UI);
    Throwable t = Ad_Utils.loadNative(cacheRoot);
    if (t != null) {
      System.err.println("The library did not load: " + t);
      System.exit(1);
    }
    System.out.println("libtoviad-jni " + Ad_Utils.version() + " loaded; cache root " + cacheRoot);
    String tlsDir = System.getProperty("toviad.demo.tls");
    try (DemoServer server = new DemoServer(tlsDir == null ? null : new File(tlsDir))) {
      boolean own = base == null;
      String adBase = own ? server.origin() + "/ad?x=1" : base;
      System.out.println(own
          ? "Embedded ad server on " + server.origin() + " (loopback only)"
          : "Ad requests go to " + base + "; the embedded server only takes tracking hits");
      run(server, adBase, own);
    }
    step("Every view's sink ran on the UI thread");
    UI.submit(() -> { }).get();  // what the library handed over has run
    synchronized (UI_SEEN) {
      System.out.println("  sink calls: " + UI_SEEN.size() + ", first: "
          + (UI_SEEN.isEmpty() ? "none" : UI_SEEN.get(0)));
      check(!UI_SEEN.isEmpty() && UI_SEEN.stream().allMatch(x -> x.endsWith(" on demo-ui")),
          "every sink call ran on demo-ui");
    }
    writePreview();
    System.out.println();
    System.out.println(failures == 0 ? "Every check passed: each step did what it said."
        : failures + " check(s) failed: those steps did not do what they said.");
    Ad_Logic.ad_logic_uninit();
    System.exit(failures == 0 ? 0 : 1);
  }

  private static void run(DemoServer server, String adBase, boolean own) throws Exception {
    String loc = "banner-top";
    byte[] first = banner(new Color(0x1e88e5), new Color(0x43a047), 1);
    byte[] second = banner(new Color(0xe53935), new Color(0xfdd835), 2);
    if (own) {
      server.answer(loc, mediaAnswer("Spring sale", server.media("spring.png",
          new DemoServer.Media(first, 4_096, 25, Demo::progress)), server), null);
    }

    step("A media ad is requested, its answer fetched, its image downloaded and shown");
    int before = server.hits().size();
    AdView view = request(adBase, loc, 3_000, 0);
    AdView.Delivery d = await(view, 1);
    System.out.println();
    hitsSince(server, before);
    describe(d);
    // Every media file of a location has a name of its own: {adlcode}-{n}{ext}.
    String mediaPrefix = cacheRoot + "/" + PUB + "/" + loc + "/" + loc + "-";
    check(d != null && d.code == 0 && d.data != null, "the view received an ad (code 0)");
    if (own && d != null && d.data != null) {
      String path = String.valueOf(d.data.filePath);
      check(path.startsWith(mediaPrefix) && path.endsWith(".ppp"),
          "its filePath is the cached image " + path);
      check(sameFile(path, first), "the cached image is byte for byte what the server sent");
    }
    remember("media ad", d);

    step("Wi-Fi off: the same location is served from the cache, no request is sent");
    onWiFi = false;
    before = server.hits().size();
    AdView offline = request(adBase, loc, 3_000, 0);
    AdView.Delivery c = await(offline, 1);
    describe(c);
    check(c != null && c.code == 0 && d != null && d.data != null && c.data != null
        && String.valueOf(d.data.name).equals(c.data.name), "the cached ad again");
    check(server.hits().size() == before, "the server saw no request");
    onWiFi = true;
    remember("from the cache", c);

    AdView.Delivery last = c;
    if (own) {
      step("A slow server: the cache timer shows the cached ad, the new ad becomes pending");
      CountDownLatch hold = new CountDownLatch(1);
      server.answer(loc, mediaAnswer("Fresh offer", server.media("fresh.png",
          new DemoServer.Media(second, 8_192, 10, null)), server), hold);
      System.out.println("  the server holds its answer; the request waits 400 ms at most");
      AdView slow = request(adBase, loc, 400, 0);
      AdView.Delivery s = await(slow, 1);
      describe(s);
      check(s != null && s.code == 0 && s.data != null && "Spring sale".equals(s.data.name),
          "the cache timer delivered the cached ad");
      hold.countDown();
      File dir = new File(cacheRoot + "/" + PUB + "/" + loc);
      boolean pending = eventually(() -> new File(dir, "data.txt.bak").length() == 10168
          && Arrays.stream(sortedNames(dir)).filter(n -> n.startsWith(loc + "-"))
              .anyMatch(n -> new File(dir, n).length() == second.length), 5_000);
      System.out.println("  files of the location: " + Arrays.toString(sortedNames(dir)));
      check(pending, "the late download is kept as data.txt.bak and a media file of its own");
      check(slow.deliveryCount() == 1, "the late ad was not pushed onto the view");

      step("The next request of the location promotes the pending ad (Wi-Fi off)");
      onWiFi = false;
      AdView next = request(adBase, loc, 400, 0);
      AdView.Delivery p = await(next, 1);
      onWiFi = true;
      describe(p);
      check(p != null && p.code == 0 && p.data != null && "Fresh offer".equals(p.data.name),
          "the promoted ad is shown");
      check(p != null && p.data != null && sameFile(String.valueOf(p.data.filePath), second),
          "its image is the new one, complete");
      System.out.println("  files of the location: " + Arrays.toString(sortedNames(dir)));
      remember("promoted", p);
      last = p;
    }

    if (own && server.httpsOrigin() != null) {
      https(server);
    }

    step("Impression, click and display end are reported");
    String track = server.origin() + "/track/";
    String reportUrls = track + "list-click|" + track + "list-start|" + track + "list-end";
    ToviAdResponseData ad = last == null ? null : last.data;
    String start = ad != null && ad.exposureUrlS != null ? ad.exposureUrlS : track + "start";
    String click = ad != null && ad.clickUrl != null ? ad.clickUrl : track + "click";
    String end = ad != null && ad.exposureUrlE != null ? ad.exposureUrlE : track + "end";
    before = server.hits().size();
    Ad_Logic.ad_logic_display_start(start, reportUrls, offline);
    Ad_Logic.ad_logic_display_click(click, reportUrls, offline);
    Ad_Logic.ad_logic_display_end(end, "15", reportUrls, offline);
    List<String> want = new ArrayList<>(Arrays.asList("/track/list-start", "/track/list-click",
        "/track/list-end"));
    if (own) {
      want.addAll(Arrays.asList("/track/start", "/track/click", "/track/end"));
    }
    int from = before;
    boolean allHits = eventually(() -> {
      List<String> h = server.hits();
      return want.stream().allMatch(w -> h.subList(from, h.size()).stream()
          .anyMatch(x -> x.startsWith("GET " + w)));
    }, 3_000);
    boolean acked = offline.awaitDisplayEndReportsDone(1, 3_000);
    hitsSince(server, before);
    System.out.println("  display-end acknowledgements: " + offline.displayEndReportsDone());
    check(allHits, "the server saw " + want);
    check(acked, "the view was told that the display-end report is done");

    step("Test mode: local test ads, made up by the library without any request");
    before = server.hits().size();
    for (int[] kind : new int[][] {{1, 320}, {0, 480}, {3, 320}}) {
      ToviAdRequestData r = requestData(adBase, "test-" + kind[0], 3_000, 0);
      r.intTestMode = 1;
      r.intNetMode = 0;
      r.intAdType = kind[0];
      r.intWidth = kind[1];
      AdView tv = view("test");
      Ad_Logic.requestAd(r, tv);
      AdView.Delivery td = await(tv, 1);
      System.out.println("  intAdType " + kind[0] + ", width " + kind[1] + ":");
      describe(td);
      check(td != null && td.code == 0 && td.flag == 1 && td.data != null,
          "a test ad (code 0, flag 1)");
      remember("test ad " + kind[0], td);
    }
    check(server.hits().size() == before, "no request was sent in test mode");
  }

  /**
   * The same kind of ad over https: the embedded server's certificate comes from a CA made for
   * this run, which scripts/demo.sh names in TOVIAD_CA_FILE before the library is loaded. Then a
   * server whose certificate names another host: refused before anything is asked of it.
   */
  private static void https(DemoServer server) throws Exception {
    String loc = "banner-tls";
    byte[] image = banner(new Color(0x6a1b9a), new Color(0x26c6da), 3);
    server.answer(loc, mediaAnswer("Secure offer", server.mediaOverHttps("secure.png",
        new DemoServer.Media(image, 16_384, 0, null)), server), null);
    step("HTTPS: the ad and its image come over TLS, the server's certificate checked against "
        + "a CA made for this run (TOVIAD_CA_FILE)");
    int before = server.hits().size();
    AdView view = request(server.httpsOrigin() + "/ad?x=1", loc, 3_000, 0);
    AdView.Delivery d = await(view, 1);
    hitsSince(server, before);
    describe(d);
    check(d != null && d.code == 0 && d.data != null && "Secure offer".equals(d.data.name),
        "the view received the ad fetched over https");
    // The file the view was given (a name of its own in the location's folder).
    String media = d != null && d.data != null ? d.data.filePath : null;
    check(media != null && media.startsWith(cacheRoot + "/" + PUB + "/" + loc + "/")
        && sameFile(media, image), "its image, downloaded over https, is byte for byte the one sent");
    List<String> h = server.hits();
    check(h.subList(before, h.size()).stream().filter(x -> x.endsWith("(https)")).count() == 2,
        "the server answered the ad request and the image download over https");
    remember("over https", d);

    step("HTTPS with a certificate issued for another host: refused, the view gets the cached ad");
    AdView refused = request(server.wrongOrigin() + "/ad?x=1", loc, 3_000, 0);
    AdView.Delivery r = await(refused, 1);
    describe(r);
    check(r != null && r.code == 0 && r.data != null && "Secure offer".equals(r.data.name),
        "the cached ad of the location, not a fresh one");
    check(server.wrongHits().isEmpty(), "the server with the wrong certificate was asked nothing");
    System.out.println("  (the library logs why: \"https: certificate of 127.0.0.1 refused: "
        + "issued for another host\")");
  }

  // ---------------------------------------------------------------- steps and checks

  private static void step(String what) {
    System.out.println();
    System.out.println("== " + (++stepNo) + ". " + what);
  }

  private static void check(boolean ok, String what) {
    System.out.println("  [" + (ok ? " ok " : "FAIL") + "] " + what);
    if (!ok) {
      failures++;
    }
  }

  private static boolean eventually(BooleanSupplier c, long ms) throws InterruptedException {
    long end = System.currentTimeMillis() + ms;
    while (System.currentTimeMillis() < end) {
      if (c.getAsBoolean()) {
        return true;
      }
      Thread.sleep(10);
    }
    return c.getAsBoolean();
  }

  private static ToviAdRequestData requestData(String base, String loc, int timeOut, int isCache) {
    ToviAdRequestData r = new ToviAdRequestData();
    r.strToviUrl = base;
    r.strToviCode = PUB;
    r.strAdlCode = loc;
    r.strVersion = "1.0";
    r.strResponeFormat = "xml";
    r.intWidth = 320;
    r.intHeight = 50;
    r.intTimeOut = timeOut;
    r.intIsCache = isCache;
    return r;
  }

  /** Asks for an ad from a worker thread (Ad_Logic.requestAd), as an app does. */
  private static AdView request(String base, String loc, int timeOut, int isCache) {
    AdView v = view(loc);
    Ad_Logic.requestAd(requestData(base, loc, timeOut, isCache), v);
    return v;
  }

  /** A view whose sink runs on the demo's UI thread and notes what it was shown there. */
  private static AdView view(String name) {
    AdView v = new AdView(name);
    v.setSink((view, data, code, flag) -> {
      synchronized (UI_SEEN) {
        UI_SEEN.add(view.name() + ":" + code + " on " + Thread.currentThread().getName());
      }
    });
    return v;
  }

  private static final List<String> UI_SEEN = new ArrayList<>();

  private static AdView.Delivery await(AdView v, int n) throws InterruptedException {
    if (!v.awaitDeliveries(n, 5_000)) {
      System.out.println("  (the view heard nothing within 5 s)");
      return null;
    }
    return v.latest();
  }

  private static void hitsSince(DemoServer server, int from) {
    List<String> h = server.hits();
    for (String x : h.subList(Math.min(from, h.size()), h.size())) {
      System.out.println("  server saw: " + x);
    }
  }

  /**
   * The progress bar. The library tells a view of download progress only for requests that carry
   * a progress callback, which ad requests do not; so the bar is drawn from the bytes that the
   * embedded server has sent.
   */
  private static void progress(int sent, int total) {
    int width = 30;
    int done = (int) ((long) sent * width / Math.max(1, total));
    StringBuilder b = new StringBuilder("\r  download [");
    for (int i = 0; i < width; i++) {
      b.append(i < done ? '#' : '.');
    }
    b.append("] ").append(sent).append(" / ").append(total).append(" bytes");
    System.out.print(b);
    System.out.flush();
  }

  private static void describe(AdView.Delivery d) {
    if (d == null) {
      return;
    }
    System.out.println("  view received: code " + d.code + ", flag " + d.flag + " (on thread "
        + d.threadName + ")");
    ToviAdResponseData a = d.data;
    if (a == null) {
      System.out.println("    no ad");
      return;
    }
    row("result", a.result);
    row("name", a.name);
    row("category", a.category + categoryName(a.category));
    for (int g = 0; g < 3; g++) {
      if (a.groupTarget[g] != null || a.groupContent[g] != null || a.groupType[g] > 0) {
        row("group " + (g + 1), "type " + a.groupType[g] + ", target " + a.groupTarget[g]
            + ", content " + a.groupContent[g] + ", report " + a.groupReportUrl[g]);
      }
    }
    row("text", a.text);
    row("murl", a.murl);
    row("size", a.width + " x " + a.height);
    row("filePath", a.filePath);
    row("loop/duration/interval", a.loop + " / " + a.duration + " / " + a.interval);
    row("req_amount", Integer.toString(a.reqAmount));
    row("clickUrl", a.clickUrl);
    row("exposureUrlS", a.exposureUrlS);
    row("exposureUrlE", a.exposureUrlE);
  }

  private static String categoryName(int c) {
    switch (c) {
      case 0:
        return " (image)";
      case 1:
        return " (text)";
      case 2:
        return " (video)";
      case 3:
        return " (audio)";
      default:
        return "";
    }
  }

  private static void row(String key, String value) {
    if (value != null) {
      System.out.printf("    %-24s %s%n", key, value);
    }
  }

  private static String mediaAnswer(String name, String url, DemoServer server) {
    String t = server.origin() + "/track/";
    return "<result>true</result><name>" + name + "</name><category>0</category>"
        + "<group><type>1</type><target>" + t + "landing</target><content>Open the offer</content>"
        + "<reportUrl>" + t + "group1</reportUrl></group>"
        + "<text>" + name + " at Tovi</text><height>50</height><width>320</width>"
        + "<loop>1</loop><duration>15</duration><interval>30</interval><req_amount>3</req_amount>"
        + "<filePath>" + url + "</filePath><clickUrl>" + t + "click</clickUrl>"
        + "<exposureUrlS>" + t + "start</exposureUrlS><exposureUrlE>" + t + "end</exposureUrlE>";
  }

  private static boolean sameFile(String path, byte[] want) {
    try {
      return Arrays.equals(Files.readAllBytes(new File(path).toPath()), want);
    } catch (IOException e) {
      return false;
    }
  }

  private static String[] sortedNames(File dir) {
    String[] n = dir.list();
    if (n == null) {
      return new String[0];
    }
    Arrays.sort(n);
    return n;
  }

  /** A banner with some speckle, so that it is big enough to watch it download. */
  private static byte[] banner(Color from, Color to, int seed) throws IOException {
    BufferedImage img = new BufferedImage(640, 100, BufferedImage.TYPE_INT_RGB);
    Graphics2D g = img.createGraphics();
    g.setPaint(new GradientPaint(0, 0, from, 640, 100, to));
    g.fillRect(0, 0, 640, 100);
    Random r = new Random(seed);
    for (int i = 0; i < 4_000; i++) {
      g.setColor(new Color(r.nextInt(0x1000000)));
      g.fillRect(r.nextInt(640), r.nextInt(100), 2, 2);
    }
    // Shapes only: drawing text would load the JDK's font code, whose natives draw CheckJNI
    // warnings of their own (and a fresh machine may have no fonts).
    g.setRenderingHint(RenderingHints.KEY_ANTIALIASING, RenderingHints.VALUE_ANTIALIAS_ON);
    g.setColor(new Color(255, 255, 255, 200));
    for (int i = 0; i < 5; i++) {
      g.fillOval(30 + i * 120, 20 + (i % 2) * 10, 60, 60);
    }
    g.dispose();
    ByteArrayOutputStream b = new ByteArrayOutputStream();
    ImageIO.write(img, "png", b);
    return b.toByteArray();
  }

  // ---------------------------------------------------------------- the preview page

  /**
   * Keeps a delivered ad for the preview page, with a copy of its media file as it is now (a later
   * step may put a newer file under the same name).
   */
  private static void remember(String label, AdView.Delivery d) throws IOException {
    if (d == null) {
      return;
    }
    ToviAdResponseData a = d.data;
    String copy = null;
    if (a != null && a.filePath != null && new File(a.filePath).isFile()) {
      File dir = new File(out, "preview-media");
      dir.mkdirs();
      File f = new File(dir, (shown.size() + 1) + "-" + new File(a.filePath).getName());
      Files.copy(new File(a.filePath).toPath(), f.toPath(),
          java.nio.file.StandardCopyOption.REPLACE_EXISTING);
      copy = f.getName();
    }
    shown.add(new String[] {label, Integer.toString(d.code), a == null ? null : a.name,
        a == null ? null : Integer.toString(a.category), a == null ? null : a.text,
        a == null ? null : a.filePath, Integer.toString(d.flag), copy});
  }

  private static String esc(String s) {
    if (s == null) {
      return "";
    }
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
        .replace("\"", "&quot;");
  }

  private static void writePreview() throws IOException {
    StringBuilder h = new StringBuilder();
    h.append("<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Tovi ad demo</title>\n")
        .append("<style>body{font-family:sans-serif;margin:2em;background:#f4f4f4}")
        .append(".ad{background:#fff;border-radius:6px;padding:1em;margin:1em 0;")
        .append("box-shadow:0 1px 3px #0003}img{max-width:640px;display:block;margin:.5em 0}")
        .append("code{color:#555}</style></head><body>\n<h1>Ads delivered by the demo</h1>\n");
    for (String[] s : shown) {
      h.append("<div class=\"ad\"><h2>").append(esc(s[0])).append("</h2>\n");
      h.append("<p>code ").append(esc(s[1])).append(", flag ").append(esc(s[6]));
      if (s[2] != null) {
        h.append(", <b>").append(esc(s[2])).append("</b>, category ").append(esc(s[3]));
      }
      h.append("</p>\n");
      if (s[4] != null) {
        h.append("<p>").append(esc(s[4])).append("</p>\n");
      }
      if (s[5] != null) {
        if (s[7] != null) {
          h.append("<img src=\"preview-media/").append(esc(s[7])).append("\" alt=\"")
              .append(esc(s[2])).append("\">\n");
        }
        h.append("<p><code>").append(esc(s[5])).append("</code></p>\n");
      }
      h.append("</div>\n");
    }
    h.append("</body></html>\n");
    File page = new File(out, "preview.html");
    Files.write(page.toPath(), h.toString().getBytes(StandardCharsets.UTF_8));
    System.out.println();
    System.out.println("Preview of the delivered ads: " + page.getAbsolutePath());
  }
}
