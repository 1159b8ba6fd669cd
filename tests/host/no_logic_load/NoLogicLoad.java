import com.tovi.ad.Ad_FileSys;
import com.tovi.ad.Ad_Utils;

/**
 * Loads the shipped library with System.load into a JVM whose class path lacks
 * com.tovi.ad.Ad_Logic. The load answers 0, which the JVM reports as an UnsatisfiedLinkError;
 * the Ad_Utils natives bound before that must still be callable afterwards. Exits 0 when all
 * holds, 1 otherwise.
 */
public final class NoLogicLoad {
  private static int failures;

  private static void check(boolean ok, String what) {
    System.out.println((ok ? "ok: " : "FAIL: ") + what);
    if (!ok) {
      failures++;
    }
  }

  public static void main(String[] args) {
    Throwable t = Ad_Utils.loadNative();
    check(t instanceof UnsatisfiedLinkError, "the load is refused (" + t + ")");
    try {
      Ad_Utils.ad_utils_jnitest();
      check(true, "ad_utils_jnitest is bound and runs");
      Ad_Utils.ad_utils_timer_handler(1);
      check(true, "ad_utils_timer_handler is bound and runs");
    } catch (Throwable e) {
      check(false, "an Ad_Utils native threw " + e);
    }
    check(Ad_FileSys.cacheChecks().isEmpty(), "no cache check was asked");
    System.exit(failures == 0 ? 0 : 1);
  }
}
