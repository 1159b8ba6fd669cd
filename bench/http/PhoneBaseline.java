import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.net.HttpURLConnection;
import java.net.URL;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import okhttp3.OkHttpClient;
import okhttp3.Request;
import okhttp3.Response;
import okhttp3.ResponseBody;

/**
 * The baselines of bench/http/phone.sh: the workloads of phone_bench.cpp with HttpURLConnection
 * (its default keep-alive) or OkHttp 3 (its default connection pool), as an app uses them: bodies
 * read to their end and closed, so that connections are kept; downloads written to files.
 *
 * <p>Arguments: {@code java|okhttp ORIGIN1 ORIGIN2 SCRATCH SEQ FLOWS FLOW_GAP_MS ROUNDS}. Prints
 * "@value <side> <key> <number>" lines; exit 1 when an answer was missing or of the wrong size.
 * CPU: this JVM's process CPU time (all threads, clock_gettime through -Dbench.cpulib). Every
 * workload starts with a warm-up (-Dbench.warm sequential requests, default 1000).
 */
public final class PhoneBaseline {
  private static String side;
  private static OkHttpClient ok;
  private static final ThreadLocal<byte[]> BUF = ThreadLocal.withInitial(() -> new byte[65536]);
  private PhoneBaseline() {}

  /** CLOCK_PROCESS_CPUTIME_ID in ns (phone_cpu.c, named by -Dbench.cpulib). */
  private static native long processCpuNs();

  /** Shaped as OperatingSystemMXBean's getter, in ns of every thread. */
  private static final class Cpu {
    long getProcessCpuTime() {
      return processCpuNs();
    }
  }

  private static final Cpu OS = new Cpu();

  private static long drain(InputStream in, String path) throws IOException {
    byte[] buf = BUF.get();
    long total = 0;
    if (path == null) {
      for (int n; (n = in.read(buf)) > 0; ) total += n;
      return total;
    }
    try (FileOutputStream out = new FileOutputStream(path)) {
      for (int n; (n = in.read(buf)) > 0; ) {
        out.write(buf, 0, n);
        total += n;
      }
    }
    return total;
  }

  /** One GET; the body's length must be size. */
  private static void get(String url, String path, long size) throws IOException {
    long got;
    if (ok != null) {
      try (Response r = ok.newCall(new Request.Builder().url(url).build()).execute();
          ResponseBody body = r.body()) {
        if (r.code() != 200) throw new IOException(url + ": status " + r.code());
        got = drain(body.byteStream(), path);
      }
    } else {
      HttpURLConnection c = (HttpURLConnection) new URL(url).openConnection();
      c.setUseCaches(false);
      if (c.getResponseCode() != 200) throw new IOException(url + ": status " + c.getResponseCode());
      try (InputStream in = c.getInputStream()) {
        got = drain(in, path);
      }
    }
    if (got != size) throw new IOException(url + ": " + got + " bytes, not " + size);
  }

  private static double percentile(List<Double> v, double p) {
    if (v.isEmpty()) return -1;
    List<Double> s = new ArrayList<>(v);
    Collections.sort(s);
    int rank = (int) Math.ceil(p / 100.0 * s.size()) - 1;
    return s.get(Math.max(0, Math.min(s.size() - 1, rank)));
  }

  private static void value(String key, double v) {
    System.out.println(String.format(Locale.ROOT, "@value %s %s %.3f", side, key, v));
  }

  public static void main(String[] args) throws Exception {
    System.load(System.getProperty("bench.cpulib"));
    side = args[0];
    String o1 = args[1];
    String o2 = args[2];
    String scratch = args[3];
    int seq = Integer.parseInt(args[4]);
    int flows = Integer.parseInt(args[5]);
    int gapMs = Integer.parseInt(args[6]);
    int rounds = Integer.parseInt(args[7]);
    if (side.equals("okhttp")) {
      ok = new OkHttpClient.Builder().readTimeout(25, TimeUnit.SECONDS).build();
    }

    // sequential
    String small = o1 + "/s1k.bin";
    int warm = Integer.getInteger("bench.warm", 1000);
    for (int i = 0; i < warm; i++) get(small, null, 1024);
    List<Double> lat = new ArrayList<>();
    long cpu0 = OS.getProcessCpuTime();
    for (int i = 0; i < seq; i++) {
      long t0 = System.nanoTime();
      get(small, null, 1024);
      lat.add((System.nanoTime() - t0) / 1e3);
    }
    long cpu = OS.getProcessCpuTime() - cpu0;
    value("seq_p50_us", percentile(lat, 50));
    value("seq_p99_us", percentile(lat, 99));
    value("seq_cpu_us", cpu / 1e3 / Math.max(1, seq));

    // ad-like flow
    String media = scratch + "/m100k-" + side + ".bin";
    Runnable flow = () -> {
      try {
        get(o1 + "/ad.xml", null, 1024);
        get(o2 + "/m100k.bin", media, 100 * 1024);
        get(o1 + "/s1k.bin?after=1", null, 1024);
        get(o1 + "/s1k.bin?after=2", null, 1024);
      } catch (IOException e) {
        throw new RuntimeException(e);
      }
    };
    for (int i = 0; i < 2; i++) {
      flow.run();
      Thread.sleep(gapMs);
    }
    List<Double> flowMs = new ArrayList<>();
    long flowCpu = 0;
    for (int i = 0; i < flows; i++) {
      long c0 = OS.getProcessCpuTime();
      long t0 = System.nanoTime();
      flow.run();
      flowMs.add((System.nanoTime() - t0) / 1e6);
      flowCpu += OS.getProcessCpuTime() - c0;
      Thread.sleep(gapMs);
    }
    value("flow_p50_ms", percentile(flowMs, 50));
    value("flow_p90_ms", percentile(flowMs, 90));
    value("flow_cpu_us", flowCpu / 1e3 / Math.max(1, flows));

    // 20 parallel downloads of 1 MiB, on 20 threads started beforehand
    ExecutorService pool = Executors.newFixedThreadPool(20);
    List<Future<?>> started = new ArrayList<>();
    for (int i = 0; i < 20; i++) started.add(pool.submit(() -> {}));
    for (Future<?> f : started) f.get();
    List<Double> roundMs = new ArrayList<>();
    long roundCpu = 0;
    for (int r = -1; r < rounds; r++) {
      long c0 = OS.getProcessCpuTime();
      long t0 = System.nanoTime();
      List<Future<?>> fs = new ArrayList<>();
      for (int i = 0; i < 20; i++) {
        final int k = i;
        fs.add(pool.submit(() -> {
          get(o1 + "/d1m-" + k + ".bin", scratch + "/d" + k + "-" + side + ".bin", 1024 * 1024);
          return null;
        }));
      }
      for (Future<?> f : fs) f.get();
      if (r >= 0) {
        roundMs.add((System.nanoTime() - t0) / 1e6);
        roundCpu += OS.getProcessCpuTime() - c0;
      }
    }
    pool.shutdown();
    value("par_p50_ms", percentile(roundMs, 50));
    value("par_cpu_us", roundCpu / 1e3 / Math.max(1, rounds));
    if (ok != null) {
      ok.dispatcher().executorService().shutdown();
      ok.connectionPool().evictAll();
    }
    System.exit(0);
  }
}
