import java.io.FileOutputStream;
import java.io.InputStream;
import java.io.OutputStream;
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
 * Baseline client for the HTTP benchmarks: fetches every URL of a list with HttpURLConnection on a
 * pool of threads, "Connection: close" on each request, the body read whole and dropped (or written
 * to a file of the output directory). Runs the list once to warm up, then a number of times timed, and
 * prints the best as "wall_ms=<n>".
 *
 * <p>Arguments: url-list-file threads [output-dir|-] [runs, default 5]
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
    List<Future<Long>> results = new ArrayList<Future<Long>>();
    long start = System.nanoTime();
    for (final String u : urls) {
      results.add(pool.submit(() -> fetch(u, outDir, new byte[65536])));
    }
    long bytes = 0;
    for (Future<Long> f : results) bytes += f.get();
    long wall = System.nanoTime() - start;
    pool.shutdown();
    pool.awaitTermination(60, TimeUnit.SECONDS);
    if (bytes <= 0) throw new IllegalStateException("nothing fetched");
    return wall;
  }

  public static void main(String[] args) throws Exception {
    System.setProperty("http.keepAlive", "false");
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
