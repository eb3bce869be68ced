#!/usr/bin/env python3
"""Composes the hand-written GLSL ES sources of the generic program keys from shared pieces.

Writes a C++ fragment with two sorted tables of {key, source} that
GFXDeviceGLES2_ProgramSources.cpp includes. Usage: ComposeGenericProgramSources.py OUT
"""
import sys

VERTEX_KEYS = [0x0000000000000000, 0x0000000000000008, 0x0000000001000000, 0x0000000001400000,
               0x0000000004000080, 0x0000000005000000, 0x0000000005000008]

# Groups of fragment keys sharing one source, in the order they are listed.
FRAGMENT_GROUPS = """
0000000000001100; 0000000000000501; 0000000000100108 + 0000000040100108; 0000000000100109 + 0000000040100109;
0000000000100309 + 0000000040100308; 0000000000000100 + 0000000000020100; 0000000000000101 + 0000000000020101;
0000000040000101 + 0000000040020101; 0000000040000102 + 0000000040020102; 0000000000000141 + 0000000000020141;
0000000000000146 + 0000000000020146; 0000000000000102 + 0000000000020102; 0000000000000107 + 0000000000020107;
0000000000000300; 0000000000200300; 0000000000000301; 0000000000000701 + 0000000000800301; 0000000000200301;
0000000000000341 + 0000000000020341; 0000000040000341 + 0000000040020341; 0000000040000741 + 0000000040020741;
000000001020030a; 0000000000000302 + 0000000000020302; 0000000000000303 + 0000000000020303; 0000000100000100;
0000000100020100; 0000000100000101; 0000000140000101; 0000000140000301; 0000000140000302; 0000000100020101;
0000000140020101; 0000000200000100; 0000000200020100; 0000000200000101; 0000000200020101; 0000000300000100;
0000000300020100; 0000000300000101; 0000000300020101; 0000000100008100; 0000000102008100; 0000000100028100;
0000000102028100; 0000000100008101; 0000000100028101; 0000000200008100 + 0000000200048100; 0000000200028100;
0000000200008101; 0000000200028101; 0000000300008100; 0000000300028100; 0000000300008101; 0000000300028101;
000000010002c100; 000000010002c101; 000000020002c100; 000000020002c101; 000000030002c100; 000000030002c101;
0000000800000100; 0000000802000100; 0000000800000101; 0000000800020100; 0000000800020101; 0000080800000100;
0000080800000101; 0000080800020100; 0000080800020101; 0000001000000100; 0000001000000101; 0000808000000100;
0000808000000101; 0000808000200100; 0000808000200101; 0000808100000101; 0000808100020101; 0000808140000101;
0000808140020101; 0000808100000301; 0000808100020301; 0000808140000301; 0000808140020301; 0000808140000302;
0000808140020302; 0000000100000302; 0000000100000702; 0000000100020302; 0000808100000302; 0000808100020302;
0000808100000702; 0000808100020702; 0000000200000106; 0000000000020301; 0000000000200100; 0000000000200101;
0000000040000302; 0000000040000301; 0000000040000300
"""


def groups():
    out = []
    for group in FRAGMENT_GROUPS.split(";"):
        keys = [int(k.strip(), 16) for k in group.split("+")]
        out.append(keys)
    return out


def bit(key, n):
    return (key >> n) & 1


def field(key, shift, width):
    return (key >> shift) & ((1 << width) - 1)


# ---------------------------------------------------------------------------------------
# Vertex sources.

def vertex_source(key):
    # No key here has the vertex specular bit (27): the device sets it whenever the material's
    # specular colour is not black, so these keys draw with a black one, whose highlight adds
    # exactly 0 (the exponent is at least 1, the power finite). The term is left out, as the
    # generated text of the same key leaves it out: no power per vertex, no upload for it.
    assert not bit(key, 27)
    dirs = field(key, 3, 2)
    vertex_color = bit(key, 7)
    lightmap = bit(key, 22)
    distance_fog = bit(key, 24)
    second = bit(key, 26)
    s = ["precision mediump float;\n",
         "attribute highp vec4 aPosition;\n"]
    if dirs: s.append("attribute lowp vec3 aNormal;\n")
    if vertex_color: s.append("attribute lowp vec4 aColor;\n")
    s.append("attribute highp vec2 aTexCoord0;\n")
    if second: s.append("attribute highp vec2 aTexCoord1;\n")
    if lightmap: s.append("attribute highp vec2 aLmpCoord;\n")
    # The matrix rows are elements of one uniform array per matrix (one upload each), named by
    # macros.
    s.append("uniform highp vec4 uVPModelViewProj[4];\n")
    for r in range(4): s.append("#define uVPModelViewProjRow%d uVPModelViewProj[%d]\n" % (r, r))
    s.append("uniform lowp vec4 uVPEmissive;\n")
    if dirs:
        s.append("uniform highp vec4 uVPModelViewIT[3];\n")
        for r in range(3): s.append("#define uVPModelViewITRow%d uVPModelViewIT[%d]\n" % (r, r))
        s.append("uniform lowp vec4 uVPLight0Color;\nuniform mediump vec4 uVPLight0Dir;\n")
    s.append("varying lowp vec4 vColor;\n")
    for n in range(4): s.append("varying highp vec2 vTexCoord%d;\n" % n)
    if distance_fog: s.append("varying float vFogCoord;\n")
    s.append("void main()\n{\n")
    s.append("    gl_Position = vec4(dot(uVPModelViewProjRow0, aPosition), dot(uVPModelViewProjRow1, aPosition),\n"
             "                       dot(uVPModelViewProjRow2, aPosition), dot(uVPModelViewProjRow3, aPosition));\n")
    s.append("    vTexCoord0 = %s;\n" % ("aLmpCoord" if lightmap else "aTexCoord0"))
    s.append("    vTexCoord1 = %s;\n" % ("aTexCoord1" if second else "aTexCoord0"))
    s.append("    vTexCoord2 = aTexCoord0;\n    vTexCoord3 = aTexCoord0;\n")
    if dirs:
        s.append("    lowp vec3 n = normalize(vec3(dot(uVPModelViewITRow0.xyz, aNormal), dot(uVPModelViewITRow1.xyz, aNormal),\n"
                 "                                 dot(uVPModelViewITRow2.xyz, aNormal)));\n"
                 "    lowp vec3 c = uVPEmissive.rgb + uVPLight0Color.rgb * max(dot(n, uVPLight0Dir.xyz), 0.0);\n"
                 "    vColor = vec4(c, 1.0);\n")
    elif vertex_color:
        s.append("    vColor = vec4(aColor.rgb, 1.0);\n")
    else:
        s.append("    vColor = vec4(uVPEmissive.rgb, 1.0);\n")
    if distance_fog: s.append("    vFogCoord = gl_Position.w;\n")
    s.append("}\n")
    return "".join(s)


# ---------------------------------------------------------------------------------------
# Fragment sources.

def fragment_source(key):
    mode = field(key, 0, 6)
    vcb = bit(key, 6)
    fog = bit(key, 9)
    alpha3 = bit(key, 10)
    depth = bit(key, 12)
    spec_map = bit(key, 14)
    normal_map = bit(key, 15)
    specular = bit(key, 17)
    projected = bit(key, 20)
    lightmap = bit(key, 21)
    alpha2 = bit(key, 23)
    fresnel = bit(key, 25)
    alpha_test = bit(key, 30)
    dirs = field(key, 32, 3)
    points = field(key, 35, 4)
    secondaries = field(key, 39, 4)
    priorities = field(key, 43, 4)
    lights = dirs + points + secondaries
    coord = "vec4" if projected else "vec2"

    if depth:
        return ("precision highp float;\n"
                "void main()\n{\n"
                "    highp vec4 p = fract(gl_FragCoord.z * vec4(1.0, 255.0, 65025.0, 16581375.0));\n"
                "    gl_FragColor = p - p.yzww * vec4(1.0 / 255.0, 1.0 / 255.0, 1.0 / 255.0, 0.0);\n"
                "}\n")

    # Sampler numbers as the generated program numbers its units.
    unit = 0
    lm_unit = e0 = e1 = nm_unit = sm_unit = None
    if lightmap: lm_unit, unit = unit, unit + 1
    if mode:
        e0, unit = unit, unit + 1
        if mode != 1: e1, unit = unit, unit + 1
    if normal_map and lights: nm_unit, unit = unit, unit + 1
    if spec_map: sm_unit, unit = unit, unit + 1
    used = [u for u in (lm_unit, e0, e1, nm_unit, sm_unit) if u is not None]

    simple = not lights and not projected
    precision = "lowp" if (projected or (simple and mode <= 1 and not fog)) else "mediump"
    s = ["precision %s float;\n" % precision]
    for u in used:
        s.append("uniform lowp sampler2D uFPTexture%d;\n" % u)
        s.append("varying highp %s vTexCoord%d;\n" % (coord, u))
    s.append("varying lowp vec4 vColor;\n")
    s.append("uniform lowp vec4 uFPAlphaParams;\n")
    if fog: s.append("uniform lowp vec4 uFPFogParams;\nvarying float vFogCoord;\n")
    if lights or fresnel or mode == 10: s.append("varying vec4 vNormal;\n")
    if normal_map and lights or mode == 10: s.append("varying vec4 vTangent;\n")
    if points or secondaries or mode == 10: s.append("varying vec4 vEyePos;\n")
    if specular and lights: s.append("uniform lowp vec4 uFPSpecular;\n")
    if fresnel: s.append("uniform lowp vec4 uFPFresnel;\n")
    if mode == 10: s.append("uniform mediump vec4 uFPEffectParams;\n")
    for n in range(lights):
        s.append("uniform lowp vec4 uFPLight%dColor;\n" % n)
        if n < dirs:
            s.append("uniform mediump vec4 uFPLight%dDir;\n" % n)
            if specular: s.append("uniform mediump vec4 uFPLight%dHalf;\n" % n)
        else:
            s.append("uniform mediump vec4 uFPLight%dPos;\n" % n)

    def tex(u):
        if u == e0 and projected:
            return "texture2DProj(uFPTexture%d, vTexCoord%d)" % (u, u)
        if projected:
            return "texture2D(uFPTexture%d, vTexCoord%d.xy)" % (u, u)
        return "texture2D(uFPTexture%d, vTexCoord%d)" % (u, u)

    body = []
    fog_line = ("    c = mix(uFPFogParams.rgb, min(c, 1.0), %s);\n" %
                ("min(exp2(-vFogCoord * uFPFogParams.w), 1.0)" if key == 0x0000000040000300
                 else "exp2(-vFogCoord * uFPFogParams.w)"))

    # The sources that do not follow the common rule.
    if mode == 7:
        body.append("    lowp vec4 t0 = %s;\n    lowp vec4 t1 = %s;\n" % (tex(e0), tex(e1)))
        body.append("    gl_FragColor = vec4(t0.rgb * min(t1.rgb + t0.rgb, 1.0) * vColor.rgb * 2.0, t0.a * uFPAlphaParams.a);\n")
        return "".join(s) + "void main()\n{\n" + "".join(body) + "}\n"
    if mode == 8 and projected:
        body.append("    lowp vec4 t0 = %s;\n    lowp vec4 t1 = %s;\n" % (tex(e0), tex(e1)))
        body.append("    gl_FragColor = vec4(vColor.rgb * t0.rgb * 2.0, t1.r * t0.a * uFPAlphaParams.a);\n")
        return "".join(s) + "void main()\n{\n" + "".join(body) + "}\n"
    if mode in (8, 9) and projected:
        pass
    if (mode == 9 and projected) or key == 0x0000000040100308:
        body.append("    lowp vec4 t0 = %s;\n    lowp vec4 t1 = %s;\n" % (tex(e0), tex(e1)))
        body.append("    lowp float a = t1.a * t0.a * uFPAlphaParams.a;\n"
                    "    if (a <= 0.0) discard;\n"
                    "    lowp vec3 c = mix(t1.rgb, min(vColor.rgb * t0.rgb * 2.0, 1.0), a);\n")
        if fog: body.append(fog_line)
        body.append("    gl_FragColor = vec4(c, a);\n")
        return "".join(s) + "void main()\n{\n" + "".join(body) + "}\n"

    # Step 5 first, so that the alpha test can discard before anything else.
    if mode == 0: base = None
    else: body.append("    lowp vec4 e0 = %s;\n" % tex(e0))
    if e1 is not None and mode != 10: body.append("    lowp vec4 e1 = %s;\n" % tex(e1))
    if mode == 10:
        body.append("    vec3 N = normalize(vNormal.xyz);\n    vec3 T = normalize(vTangent.xyz);\n    vec3 B = cross(T, N);\n"
                    "    vec3 v = normalize(vec3(dot(T, -vEyePos.xyz), dot(B, vEyePos.xyz), dot(N, vEyePos.xyz)));\n"
                    "    mediump float h = e0.r;\n"
                    "    lowp vec4 colorMap = texture2D(uFPTexture%d, vTexCoord%d + (h * uFPEffectParams.x + uFPEffectParams.y) * v.xy);\n"
                    % (e1, e1))
    base_alpha = {0: "1.0", 10: "colorMap.a"}.get(mode, "e0.a")
    alpha = "uFPAlphaParams.a" if (alpha2 or alpha3) else "%s * uFPAlphaParams.a" % base_alpha
    if vcb: alpha += " * vColor.a"
    body.append("    lowp float a = %s;\n" % alpha)
    if alpha_test: body.append("    if (a <= uFPAlphaParams.x) discard;\n")

    if lights or fresnel:
        if normal_map and lights:
            body.append("    lowp vec3 m = texture2D(uFPTexture%d, vTexCoord%d).xyz * 2.0 - 1.0;\n" % (nm_unit, nm_unit))
            if mode != 10:
                body.append("    vec3 N = normalize(vNormal.xyz);\n    vec3 T = normalize(vTangent.xyz);\n    vec3 B = cross(T, N);\n")
            body.append("    lowp vec3 n = N * m.z + B * m.y + T * m.x;\n")
        else:
            body.append("    lowp vec3 n = normalize(vNormal.xyz);\n")
    body.append("    lowp vec3 S = vColor.rgb;\n")
    if lightmap: body.append("    S += texture2D(uFPTexture%d, vTexCoord%d).rgb;\n" % (lm_unit, lm_unit))
    if specular and lights: body.append("    lowp float shine = 0.0;\n")
    if points or secondaries: body.append("    mediump vec3 e = normalize(vEyePos.xyz);\n")
    for n in range(lights):
        if n < dirs:
            body.append("    S += uFPLight%dColor.rgb * max(dot(n, uFPLight%dDir.xyz), 0.0);\n" % (n, n))
            if specular: body.append("    shine += pow(max(dot(n, uFPLight%dHalf.xyz), 0.0), uFPSpecular.w);\n" % n)
            continue
        body.append("    {\n        mediump vec3 d = uFPLight%dPos.xyz - vEyePos.xyz;\n"
                    "        mediump vec3 l = normalize(d);\n"
                    "        mediump float f = min(uFPLight%dPos.w * length(d), 1.0);\n" % (n, n))
        secondary = n >= dirs + points
        priority = not secondary and (n - dirs) < priorities
        if secondary or priority: body.append("        mediump float att = (1.0 - f) * (1.0 - f);\n")
        else: body.append("        mediump float att = 1.0 - f * f;\n")
        if secondary:
            body.append("        S += uFPLight%dColor.rgb * att;\n" % n)
        else:
            body.append("        S += uFPLight%dColor.rgb * max(dot(n, l) * att, 0.0);\n" % n)
            if specular: body.append("        shine += pow(max(dot(n, normalize(l - e)), 0.0), uFPSpecular.w);\n")
        body.append("    }\n")
    if specular and lights:
        sp = "uFPSpecular.rgb"
        if spec_map: sp += " * texture2D(uFPTexture%d, vTexCoord%d).rgb" % (sm_unit, sm_unit)
        body.append("    S += %s * shine;\n" % sp)

    base = {0: "vec3(1.0)", 1: "e0.rgb", 2: "e0.rgb * e1.rgb", 3: "mix(e1.rgb, e0.rgb, vColor.a)",
            6: "e0.rgb + e1.rgb", 10: "colorMap.rgb"}.get(mode)
    if base is None: raise SystemExit("no base for key %016x" % key)
    if key == 0x0000000000200100:
        body.append("    lowp vec3 c = min(2.0 * texture2D(uFPTexture%d, vTexCoord%d).rgb + vColor.rgb, 1.0);\n" % (lm_unit, lm_unit))
    elif key == 0x0000000000200101 or key == 0x000000001020030a:
        body.append("    lowp vec3 c = %s * min(S, 1.0) * 2.0;\n" % base)
    elif fresnel:
        body.append("    lowp vec3 c = %s * mix(min(S, 1.0), uFPFresnel.rgb, uFPFresnel.w * (1.0 - max(n.z, 0.0)) * (1.0 - max(n.z, 0.0))) * 2.0;\n" % base)
    elif lights:
        body.append("    lowp vec3 c = %s * min(S, 1.0) * 2.0;\n" % base)
    else:
        body.append("    lowp vec3 c = %s * S * 2.0;\n" % base)
    if fog: body.append(fog_line)
    body.append("    gl_FragColor = vec4(c, a);\n")
    return "".join(s) + "void main()\n{\n" + "".join(body) + "}\n"


def cxx_string(text):
    return "\n".join('    "%s\\n"' % line.replace("\\", "\\\\").replace('"', '\\"') for line in text.rstrip("\n").split("\n"))


def main():
    out = ["// Composed by tools/ComposeGenericProgramSources.py; do not edit.\n"]
    vertex = []
    for i, key in enumerate(VERTEX_KEYS):
        out.append("constexpr const char kGenericVertex%d[] =\n%s;\n" % (i, cxx_string(vertex_source(key))))
        vertex.append((key, "kGenericVertex%d" % i))
    fragment = []
    for i, keys in enumerate(groups()):
        out.append("constexpr const char kGenericFragment%d[] =\n%s;\n" % (i, cxx_string(fragment_source(keys[0]))))
        for key in keys: fragment.append((key, "kGenericFragment%d" % i))
    fragment.sort()
    vertex.sort()
    out.append("constexpr GenericSource kGenericVertexSources[] = {\n")
    out += ["    {0x%016xull, %s},\n" % e for e in vertex]
    out.append("};\nconstexpr GenericSource kGenericFragmentSources[] = {\n")
    out += ["    {0x%016xull, %s},\n" % e for e in fragment]
    out.append("};\n")
    with open(sys.argv[1], "w") as f: f.write("".join(out))


if __name__ == "__main__":
    main()
