// Catches a NullPointerException on every pass of a loop. Once compiled, the runtime finds the
// null reference through the fault that using it raises (SIGSEGV), which its own handler turns
// into the exception. Ends with 0 when every pass caught one, else 1; prints nothing.
// Usage: java NullPointerLoop [PASSES]
public class NullPointerLoop {
  public static void main(String[] args) {
    final int passes = args.length > 0 ? Integer.parseInt(args[0]) : 100000;
    // Elements the compiler cannot prove null, so that it relies on the fault.
    final Object[] references = new Object[16];
    int caught = 0;
    for (int pass = 0; pass < passes; ++pass) {
      try {
        references[pass & 15].hashCode();
      } catch (NullPointerException expected) {
        ++caught;
      }
    }
    System.exit(caught == passes ? 0 : 1);
  }
}
