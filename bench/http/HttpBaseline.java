import com.sun.management.OperatingSystemMXBean;
import java.io.FileOutputStream;
import java.io.InputStream;
import java.io.OutputStream;
import java.lang.management.ManagementFactory;
import java.net.HttpURLConnection;
import java.net.URL;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;

/**
 * Baseline client for the HTTP benchmarks, with HttpURLConnection, "Connection: close" on each
 * request, the body read whole and dropped (or written to a file of the output directory).
 *
 * <p>Batch: fetches every URL of a list on a pool of threads; runs the list once to warm up, then
 * a number of times timed, and prints the best as "wall_ms=<n>". Arguments: url-list-file threads
 * [output-dir|-] [runs, default 5]
 *
 * <p>Sequential: fetches one URL again and again, one request at a time, on the main thread; after
 * the warm-up requests, times each of the measured ones with System.nanoTime and the whole loop's
 * process CPU time (every thread of this JVM). Prints "bytes=<body bytes of the measured
 * requests>", "cpu_ns=<n>", then one "lat_ns=<n>" line per measured request. Arguments:
 * --sequential url warmup-count count
 */
public final class HttpBaseline {
  private HttpBaseline() {}

  private static long fetch(String url, String outDir, byte[] buf) throws Exception {
    HttpURLConnection c = (HttpURLConnection) new URL(url).openConnection();
    c.setRequestProperty("Connection", "close");
    c.setUseCaches(false);
    long total = 0;
    try (InputStream in = c.getInputStream()) {
      if (outDir == null) {
        for (int n; (n = in.read(buf)) > 0; ) total += n;
      } else {
        String name = url.substring(url.lastIndexOf('/') + 1);
        try (OutputStream out = new FileOutputStream(outDir + "/" + name)) {
          for (int n; (n = in.read(buf)) > 0; ) {
            out.write(buf, 0, n);
            total += n;
          }
        }
      }
    } finally {
      c.disconnect();
    }
    if (c.getResponseCode() != 200) throw new IllegalStateException("status " + c.getResponseCode());
    return total;
  }

  private static long runAll(List<String> urls, int threads, final String outDir) throws Exception {
    ExecutorService pool = Executors.newFixedThreadPool(threads);
    try {
      List<Future<Long>> results = new ArrayList<Future<Long>>();
      long start = System.nanoTime();
      for (final String u : urls) {
        results.add(pool.submit(() -> fetch(u, outDir, new byte[65536])));
      }
      long bytes = 0;
      for (Future<Long> f : results) bytes += f.get();
      long wall = System.nanoTime() - start;
      if (bytes <= 0) throw new IllegalStateException("nothing fetched");
      return wall;
    } finally {
      // Also after a failed request: the pool's threads would keep the JVM
      // from exiting.
      pool.shutdownNow();
      pool.awaitTermination(60, TimeUnit.SECONDS);
    }
  }

  private static void sequential(String url, int warmup, int count) throws Exception {
    OperatingSystemMXBean os =
        (OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean();
    byte[] buf = new byte[65536];
    for (int i = 0; i < warmup; ++i) fetch(url, null, buf);
    long[] latency = new long[count];
    long bytes = 0;
    long cpu0 = os.getProcessCpuTime();
    for (int i = 0; i < count; ++i) {
      long t0 = System.nanoTime();
      bytes += fetch(url, null, buf);
      latency[i] = System.nanoTime() - t0;
    }
    long cpu1 = os.getProcessCpuTime();
    if (cpu0 < 0 || cpu1 < 0) throw new IllegalStateException("no process CPU time");
    StringBuilder out = new StringBuilder();
    out.append("bytes=").append(bytes).append('\n');
    out.append("cpu_ns=").append(cpu1 - cpu0).append('\n');
    for (long l : latency) out.append("lat_ns=").append(l).append('\n');
    System.out.print(out);
  }

  public static void main(String[] args) throws Exception {
    System.setProperty("http.keepAlive", "false");
    if (args.length > 0 && args[0].equals("--sequential")) {
      sequential(args[1], Integer.parseInt(args[2]), Integer.parseInt(args[3]));
      return;
    }
    List<String> urls = Files.readAllLines(Paths.get(args[0]));
    int threads = Integer.parseInt(args[1]);
    String outDir = args.length > 2 && !args[2].equals("-") ? args[2] : null;
    int runs = args.length > 3 ? Integer.parseInt(args[3]) : 5;
    runAll(urls, threads, outDir);  // warm-up
    long best = Long.MAX_VALUE;
    for (int i = 0; i < runs; ++i) best = Math.min(best, runAll(urls, threads, outDir));
    System.out.println("wall_ms=" + (best / 1000000.0));
  }
}
