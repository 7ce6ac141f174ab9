import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import norvaxqmo

RECORDS = ["RobotInfo", "RobotStates", "PlanInfo", "GripperStates", "ToolParams", "JPos", "Coord"]
ENUMS = ["Mode", "OperationalStatus", "CoordType"]
EXPORTS = [
    "UNKNOWN", "IDLE", "NRT_JOINT_IMPEDANCE", "NRT_JOINT_POSITION", "NRT_PLAN_EXECUTION",
    "NRT_PRIMITIVE_EXECUTION", "NRT_CARTESIAN_MOTION_FORCE", "READY", "BOOTING",
    "ESTOP_NOT_RELEASED", "NOT_ENABLED", "RELEASING_BRAKE", "MINOR_FAULT", "CRITICAL_FAULT",
    "IN_REDUCED_STATE", "IN_RECOVERY_STATE", "IN_MANUAL_MODE", "IN_AUTO_MODE", "WORLD", "TCP",
]

Z3, Z6, Z7 = [0.0] * 3, [0.0] * 6, [0.0] * 7


def run_python(code):
    """Runs code in a fresh interpreter that finds the module where this one found it."""
    env = dict(os.environ)
    module_dir = os.path.dirname(norvaxqmo.__file__)
    env["PYTHONPATH"] = module_dir + os.pathsep + env.get("PYTHONPATH", "")
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env,
                          capture_output=True, text=True, timeout=60)


# --- module -------------------------------------------------------------------------------

def test_module_doc_and_names():
    assert norvaxqmo.__doc__ == "Python library of Norvax QMO"
    names = set(dir(norvaxqmo))
    assert set(RECORDS + ENUMS + EXPORTS) <= names
    for name in (n for n in names if not n.startswith("__")):
        value = getattr(norvaxqmo, name)
        assert isinstance(value, type) or name in EXPORTS, name


def test_types_are_registered_in_order():
    types = [name for name, value in vars(norvaxqmo).items() if isinstance(value, type)]
    assert types[:len(RECORDS + ENUMS)] == RECORDS + ENUMS
    for name in RECORDS + ENUMS:
        cls = getattr(norvaxqmo, name)
        assert cls.__module__ == "norvaxqmo"
        assert cls.__qualname__ == name
        assert str(cls) == f"<class 'norvaxqmo.{name}'>"


def test_import_loads_numpy_and_nothing_runs():
    result = run_python("""
        import sys, threading
        before = threading.active_count()
        import norvaxqmo
        assert 'numpy' in sys.modules
        assert threading.active_count() == before
        print('ok')
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


def test_import_fails_without_numpy():
    result = run_python("""
        import sys
        sys.modules['numpy'] = None   # makes 'import numpy' fail
        try:
            import norvaxqmo
        except ImportError as e:
            assert str(e) == 'initialization failed', str(e)
            assert isinstance(e.__cause__, ImportError), repr(e.__cause__)
        else:
            raise SystemExit('import succeeded without numpy')
        assert 'norvaxqmo' not in sys.modules
        print('ok')
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


# --- records: construction and representation ---------------------------------------------

DEFAULTS = {
    "RobotInfo": {"serial_num": "", "software_ver": "", "model_name": "", "DoF": 0,
                  "K_x_nom": Z6, "K_q_nom": [], "q_min": [], "q_max": [], "dq_max": [],
                  "tau_max": []},
    "RobotStates": {**{name: [] for name in ["q", "theta", "dq", "dtheta", "tau", "tau_des",
                                              "tau_dot", "tau_ext", "q_e", "dq_e", "tau_e"]},
                    "tcp_pose": Z7, "tcp_pose_des": Z7, "tcp_vel": Z6, "flange_pose": Z7,
                    "ft_sensor_raw": Z6, "ext_wrench_in_tcp": Z6, "ext_wrench_in_world": Z6},
    "PlanInfo": {"pt_name": "", "node_name": "", "node_path": "", "node_path_time_period": "",
                 "node_path_number": "", "assigned_plan_name": "", "velocity_scale": 0.0,
                 "waiting_for_step": False},
    "GripperStates": {"width": 0.0, "force": 0.0, "max_width": 0.0},
    "ToolParams": {"mass": 0.0, "CoM": Z3, "inertia": Z6, "tcp_location": Z7},
    "JPos": {"q": Z7, "q_e": Z6},
    "Coord": {"position": Z3, "orientation": Z3, "ref_frame": ["", ""], "ref_q": Z7,
              "ref_q_e": Z6},
}


@pytest.mark.parametrize("name", RECORDS)
def test_default_construction_and_exact_attribute_set(name):
    record = getattr(norvaxqmo, name)()
    expected = DEFAULTS[name]
    for attribute, value in expected.items():
        read = getattr(record, attribute)
        assert read == value, attribute
        assert type(read) is type(value), attribute
    bound = [n for n in dir(type(record)) if not n.startswith("__")]
    assert sorted(bound) == sorted(expected)
    with pytest.raises(AttributeError):
        record.foo = 1
    with pytest.raises(AttributeError):
        record.foo


def test_raw_external_wrenches_are_not_bound():
    states = norvaxqmo.RobotStates()
    for name in ["ext_wrench_in_tcp_raw", "ext_wrench_in_world_raw"]:
        assert not hasattr(states, name)


@pytest.mark.parametrize("name", ["RobotInfo", "RobotStates", "PlanInfo", "GripperStates",
                                  "ToolParams"])
def test_fixed_representation(name, capsys):
    record = getattr(norvaxqmo, name)()
    text = f"<struct norvax::qmo::{name}>"
    assert repr(record) == text
    assert str(record) == text
    print(record)
    assert capsys.readouterr().out == text + "\n"


def test_jpos_constructors_and_text():
    assert repr(norvaxqmo.JPos()) == (
        "norvaxqmo.JPos(q=[0.000, 0.000, 0.000, 0.000, 0.000, 0.000, 0.000], "
        "q_e=[0.000, 0.000, 0.000, 0.000, 0.000, 0.000])")
    jpos = norvaxqmo.JPos([1, 2, 3, 4, 5, 6, -1.23456])
    assert jpos.q == [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, -1.23456]
    assert jpos.q_e == Z6
    assert repr(jpos) == (
        "norvaxqmo.JPos(q=[1.000, 2.000, 3.000, 4.000, 5.000, 6.000, -1.235], "
        "q_e=[0.000, 0.000, 0.000, 0.000, 0.000, 0.000])")
    assert str(jpos) == ("1.000 2.000 3.000 4.000 5.000 6.000 -1.235 "
                         "0.000 0.000 0.000 0.000 0.000 0.000")
    keywords = norvaxqmo.JPos(_q_e=(0, 0, 0, 0, 0, 12345.6), _q=Z7)
    assert str(keywords).endswith(" 12345.600")
    assert keywords.q_e[5] == 12345.6


def test_coord_constructors_and_text():
    coord = norvaxqmo.Coord([1, 2, 3], [0, 0, 90], ["a", "b c"])
    assert coord.ref_q == Z7 and coord.ref_q_e == Z6
    assert repr(coord) == (
        "norvaxqmo.Coord(position=[1.000, 2.000, 3.000], orientation=[0.000, 0.000, 90.000], "
        "ref_frame=[a, b c], ref_q=[0.000, 0.000, 0.000, 0.000, 0.000, 0.000, 0.000], "
        "ref_q_e=[0.000, 0.000, 0.000, 0.000, 0.000, 0.000])")
    assert str(coord) == ("1.000 2.000 3.000 0.000 0.000 90.000 a b c "
                          + " ".join(["0.000"] * 13))
    assert str(norvaxqmo.Coord()) == " ".join(["0.000"] * 6) + "   " + " ".join(["0.000"] * 13)
    full = norvaxqmo.Coord(_position=Z3, _orientation=Z3, _ref_frame=["W", "T"],
                           _ref_q=[1] * 7, _ref_q_e=[2] * 6)
    assert full.ref_q == [1.0] * 7 and full.ref_q_e == [2.0] * 6


@pytest.mark.parametrize("make", [
    lambda: norvaxqmo.JPos([1, 2, 3]),
    lambda: norvaxqmo.JPos(Z7, Z7),
    lambda: norvaxqmo.JPos(q_e=Z6, _q=Z7),
    lambda: norvaxqmo.JPos("1234567"),
    lambda: norvaxqmo.JPos(None),
    lambda: norvaxqmo.Coord(Z3, Z3, ["a"]),
    lambda: norvaxqmo.Coord(Z3, Z3, [1, 2]),
    lambda: norvaxqmo.Coord(Z3, Z3),
    lambda: norvaxqmo.RobotInfo(1),
], ids=["jpos-short", "jpos-long-qe", "jpos-wrong-keyword", "jpos-text", "jpos-none",
        "coord-one-name", "coord-number-names", "coord-missing-frame", "info-argument"])
def test_constructor_refusals(make):
    with pytest.raises(TypeError):
        make()


def test_signatures_name_module_types():
    doc = norvaxqmo.JPos.__init__.__doc__
    assert "self: norvaxqmo.JPos, _q: " in doc
    assert "_q_e: " in doc and "= [0.0, 0.0, 0.0, 0.0, 0.0, 0.0]" in doc
    doc = norvaxqmo.Coord.__init__.__doc__
    for keyword in ["_position", "_orientation", "_ref_frame", "_ref_q", "_ref_q_e"]:
        assert keyword + ": " in doc


def test_records_compare_by_identity_only():
    a, b = norvaxqmo.JPos(), norvaxqmo.JPos()
    assert a == a
    assert a != b


# --- records: attribute conversions -------------------------------------------------------

ACCEPTED = [
    ("RobotInfo", "serial_num", "Vemor4-1", "Vemor4-1"),
    ("RobotInfo", "serial_num", b"raw", "raw"),
    ("RobotInfo", "model_name", bytearray(b"Vemor10"), "Vemor10"),
    ("RobotInfo", "software_ver", "v\u00e9", "v\u00e9"),
    ("RobotInfo", "DoF", 7, 7),
    ("RobotInfo", "DoF", 2**64 - 1, 2**64 - 1),
    ("RobotInfo", "DoF", True, 1),
    ("RobotInfo", "K_x_nom", (1, 2, 3, 4, 5, 6), [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]),
    ("RobotInfo", "K_q_nom", [], []),
    ("RobotInfo", "q_min", np.arange(9, dtype=np.float64), [float(i) for i in range(9)]),
    ("RobotStates", "q", [1.0, 2], [1.0, 2.0]),
    ("RobotStates", "tcp_pose", [1] * 7, [1.0] * 7),
    ("PlanInfo", "velocity_scale", 1, 1.0),
    ("PlanInfo", "waiting_for_step", 1, True),
    ("PlanInfo", "waiting_for_step", 0.0, False),
    ("PlanInfo", "waiting_for_step", None, False),
    ("PlanInfo", "waiting_for_step", np.bool_(True), True),
    ("GripperStates", "width", np.float64(0.25), 0.25),
    ("ToolParams", "CoM", [0.1, 0.2, 0.3], [0.1, 0.2, 0.3]),
    ("Coord", "ref_frame", ("WORLD", ""), ["WORLD", ""]),
    ("Coord", "ref_frame", "ab", ["a", "b"]),
]


@pytest.mark.parametrize("name,attribute,value,expected", ACCEPTED)
def test_attribute_accepts(name, attribute, value, expected):
    record = getattr(norvaxqmo, name)()
    setattr(record, attribute, value)
    assert getattr(record, attribute) == expected


REFUSED = [
    ("RobotInfo", "serial_num", 1),
    ("RobotInfo", "serial_num", None),
    ("RobotInfo", "DoF", -1),
    ("RobotInfo", "DoF", 2**64),
    ("RobotInfo", "DoF", 7.0),
    ("RobotInfo", "K_x_nom", [1] * 5),
    ("RobotInfo", "K_q_nom", "123"),
    ("RobotInfo", "K_q_nom", b"123"),
    ("RobotInfo", "q_max", [1.0, "x"]),
    ("RobotInfo", "q_max", None),
    ("RobotStates", "tcp_pose", [1, 2, 3, 4]),
    ("RobotStates", "tcp_vel", [0.0] * 7),
    ("PlanInfo", "velocity_scale", "1.0"),
    ("PlanInfo", "waiting_for_step", "yes"),
    ("ToolParams", "mass", None),
    ("JPos", "q", {1, 2, 3, 4, 5, 6, 7}),
    ("Coord", "ref_frame", ["a"]),
    ("Coord", "ref_frame", ["a", "b", "c"]),
    ("Coord", "position", "123"),
]


@pytest.mark.parametrize("name,attribute,value", REFUSED)
def test_attribute_refuses_and_keeps_the_field(name, attribute, value):
    record = getattr(norvaxqmo, name)()
    before = getattr(record, attribute)
    with pytest.raises(TypeError):
        setattr(record, attribute, value)
    assert getattr(record, attribute) == before


def test_attributes_are_copied_both_ways():
    states = norvaxqmo.RobotStates()
    states.q.append(1.0)
    assert states.q == []
    values = [1.0, 2.0]
    states.q = values
    values.append(3.0)
    first, second = states.q, states.q
    assert first == [1.0, 2.0] and first is not second
    pose = states.tcp_pose
    pose[0] = 5.0
    assert states.tcp_pose[0] == 0.0
    states.tcp_pose = pose
    assert states.tcp_pose[0] == 5.0


def test_invalid_utf8_text_fails_on_read_only():
    info = norvaxqmo.RobotInfo()
    info.serial_num = b"\xff\xfe"
    with pytest.raises(UnicodeDecodeError):
        info.serial_num
    coord = norvaxqmo.Coord()
    coord.ref_frame = [b"\xff", b"ok"]
    for text_of in (repr, str):
        with pytest.raises(UnicodeDecodeError):
            text_of(coord)
    coord.ref_frame = ["W", "ok"]
    assert "ref_frame=[W, ok]" in repr(coord)
