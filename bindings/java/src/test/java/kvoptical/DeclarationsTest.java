package kvoptical;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.sun.jna.Callback;
import com.sun.jna.Pointer;
import com.sun.jna.ptr.IntByReference;

import java.io.IOException;
import java.lang.reflect.Field;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.TreeSet;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

import org.junit.Test;

/** The JNA declarations against the C headers: every function with its types, every constant with its value. */
public class DeclarationsTest {
    private static final Pattern FUNCTION =
            Pattern.compile("KV_API\\s+([\\w\\s*]+?)\\s*KV_STDCALL\\s+(\\w+)\\s*\\(([^)]*)\\)\\s*;");
    private static final Pattern CONSTANT =
            Pattern.compile("#define\\s+(KV_\\w+)\\s+\\(?(-?(?:0x[0-9A-Fa-f]+|\\d+))u?\\)?");

    /** The Java types a C type may be declared as. */
    private static final Map<String, List<Class<?>>> TYPES = new HashMap<>();

    static {
        TYPES.put("void", Arrays.<Class<?>>asList(void.class));
        TYPES.put("int", Arrays.<Class<?>>asList(int.class));
        TYPES.put("unsigned int", Arrays.<Class<?>>asList(int.class));
        TYPES.put("unsigned char *", Arrays.<Class<?>>asList(byte[].class));
        TYPES.put("const unsigned char *", Arrays.<Class<?>>asList(byte[].class));
        TYPES.put("char *", Arrays.<Class<?>>asList(byte[].class));
        TYPES.put("const char *", Arrays.<Class<?>>asList(byte[].class, String.class));
        TYPES.put("int *", Arrays.<Class<?>>asList(IntByReference.class, int[].class));
        TYPES.put("unsigned int *", Arrays.<Class<?>>asList(int[].class));
        TYPES.put("void *", Arrays.<Class<?>>asList(Pointer.class));
        TYPES.put("KvGallery *", Arrays.<Class<?>>asList(Pointer.class));
        TYPES.put("const KvGallery *", Arrays.<Class<?>>asList(Pointer.class));
    }

    @Test
    public void everyExportIsDeclaredWithTheTypesOfTheHeader() throws IOException {
        String headers = header("kvoptical.h") + header("kvoptical_gallery.h");
        checkFunctions(headers, KvOpticalLibrary.class, KvOpticalLibrary.KvMessageCallback.class);
        assertEquals(30, functions(headers).size());
    }

    @Test
    public void theArgumentsTakeTheStackBytesTheDefGivesForTheStandardCall() throws IOException {
        // On 32-bit Windows every argument of the exports is 4 bytes: an int or a pointer.
        String def = new String(Files.readAllBytes(TestData.root().resolve("src/kvoptical.def")), StandardCharsets.UTF_8);
        Matcher m = Pattern.compile("(?m)^\\s*(kv\\w+)@(\\d+)\\s*$").matcher(def);
        Map<String, Integer> sizes = new TreeMap<>();
        while (m.find()) sizes.put(m.group(1), Integer.parseInt(m.group(2)));
        assertEquals(30, sizes.size());
        for (Map.Entry<String, Integer> e : sizes.entrySet()) {
            Method method = null;
            for (Method candidate : KvOpticalLibrary.class.getDeclaredMethods())
                if (candidate.getName().equals(e.getKey())) method = candidate;
            assertTrue(e.getKey() + " is not declared", method != null);
            assertEquals(e.getKey(), (int) e.getValue(), 4 * method.getParameterTypes().length);
        }
    }

    @Test
    public void everyScriptingFunctionOfTheTestVariantIsDeclaredWithTheTypesOfItsHeader() throws IOException {
        checkFunctions(header("kvoptical_sim.h"), KvOpticalSimLibrary.class, KvOpticalSimLibrary.KvSimImageGenerator.class);
    }

    @Test
    public void everyConstantHasTheHeadersValue() throws Exception {
        checkConstants(header("kvoptical.h") + header("kvoptical_gallery.h"), KvOpticalLibrary.class);
        checkConstants(header("kvoptical_sim.h"), KvOpticalSimLibrary.class);
    }

    @Test
    public void theCallbacksTakeTheTextAndReturnNothing() throws Exception {
        Method invoke = KvOpticalLibrary.KvMessageCallback.class.getMethod("invoke", Pointer.class);
        assertEquals(void.class, invoke.getReturnType());
        assertTrue(Callback.class.isAssignableFrom(KvOpticalLibrary.StdCallMessageCallback.class));
        assertTrue(com.sun.jna.AltCallingConvention.class.isAssignableFrom(KvOpticalLibrary.StdCallMessageCallback.class));
        assertTrue(com.sun.jna.AltCallingConvention.class.isAssignableFrom(KvOpticalLibrary.StdCall.class));
    }

    private static void checkFunctions(String header, Class<?> library, Class<?> callbackType) {
        Map<String, String[]> functions = functions(header);
        TreeSet<String> declared = new TreeSet<>();
        for (Method method : library.getDeclaredMethods())
            if (!Modifier.isStatic(method.getModifiers())) declared.add(method.getName());
        assertEquals(library.getSimpleName() + " declares other functions than the header", new TreeSet<>(functions.keySet()),
                declared);
        for (Map.Entry<String, String[]> entry : functions.entrySet()) {
            String name = entry.getKey();
            String[] c = entry.getValue();  // return type, then parameter types
            Method method = null;
            for (Method m : library.getDeclaredMethods())
                if (m.getName().equals(name)) method = m;
            Class<?>[] parameters = method.getParameterTypes();
            assertEquals(name + ": parameter count", c.length - 1, parameters.length);
            checkType(name + " result", c[0], method.getReturnType(), callbackType);
            for (int i = 0; i < parameters.length; i++)
                checkType(name + " parameter " + (i + 1), c[i + 1], parameters[i], callbackType);
        }
    }

    private static void checkType(String what, String cType, Class<?> javaType, Class<?> callbackType) {
        if (cType.equals("KvMessageCallback") || cType.equals("KvSimImageGenerator")) {
            assertEquals(what + " (" + cType + ")", callbackType, javaType);
            return;
        }
        List<Class<?>> allowed = TYPES.get(cType);
        if (allowed == null) fail(what + ": no Java type known for the C type " + cType);
        assertTrue(what + ": " + cType + " is not declared as " + javaType.getSimpleName(), allowed.contains(javaType));
    }

    /** Name to {return type, parameter types...} of every function a header declares. */
    private static Map<String, String[]> functions(String header) {
        Map<String, String[]> functions = new TreeMap<>();
        Matcher m = FUNCTION.matcher(header);
        while (m.find()) {
            List<String> types = new ArrayList<>();
            types.add(normalise(m.group(1)));
            String parameters = m.group(3).trim();
            if (!parameters.equals("void"))
                for (String parameter : parameters.split(","))
                    types.add(normalise(parameter.trim().replaceAll("\\w+$", "")));
            functions.put(m.group(2), types.toArray(new String[0]));
        }
        return functions;
    }

    private static String normalise(String type) {
        return type.replaceAll("\\s+", " ").replaceAll("\\s*\\*", " *").trim();
    }

    private static void checkConstants(String header, Class<?> library) throws IllegalAccessException {
        Map<String, Long> expected = new TreeMap<>();
        Matcher m = CONSTANT.matcher(header);
        while (m.find()) {
            String value = m.group(2);
            boolean negative = value.startsWith("-");
            if (negative) value = value.substring(1);
            long number = value.startsWith("0x") ? Long.parseLong(value.substring(2), 16) : Long.parseLong(value);
            expected.put(m.group(1), negative ? -number : number);
        }
        assertTrue(expected.size() > 5);
        Map<String, Long> declared = new TreeMap<>();
        for (Field field : library.getDeclaredFields())
            if (field.getName().startsWith("KV_")) declared.put(field.getName(), (long) field.getInt(null));
        // Unsigned constants (KV_SIM_FOREVER) are held in an int.
        for (Map.Entry<String, Long> e : expected.entrySet())
            if (e.getValue() > Integer.MAX_VALUE) e.setValue((long) (int) (long) e.getValue());
        assertEquals(library.getSimpleName() + " constants", expected, declared);
    }

    private static String header(String name) throws IOException {
        String text = new String(Files.readAllBytes(TestData.root().resolve("include").resolve(name)), StandardCharsets.UTF_8);
        return text.replaceAll("(?s)/\\*.*?\\*/", " ").replaceAll("//[^\\n]*", " ");
    }
}
