// Operator page: the connection settings, the port search and the two links,
// the output switches and coil commands, and the forms for the timer schedule,
// the temperature set-points and the PLC's clock.
(function ($, page) {
  'use strict';

  var call = page.call, command = page.command, quoted = page.quoted, parse = page.parse;
  var member = page.member, has = page.has, succeeded = page.succeeded, shown = page.shown;
  var say = page.say, field = page.field, selectedText = page.selectedText;
  var selectedValue = page.selectedValue, protocolText = page.protocolText;
  var deviceValue = page.deviceValue, target = page.target;

  // The two connection buttons' texts are the link state.
  var SERIAL_CLOSED = '串口连接', SERIAL_OPEN = '串口关闭';
  var TCP_CLOSED = '网口连接', TCP_OPEN = '网口断开';
  var RTU_PROTOCOLS = ['RK-PLC-485', 'SIEMES-PLC-485'];
  var TCP_PROTOCOLS = ['RK-PLC-网口', 'SIEMES-PLC-网口'];
  var IP_FIELDS = ['ip_byte3', 'ip_byte2', 'ip_byte1', 'ip_byte0'];
  var TEMP_FIELDS = ['temp_acon', 'temp_acoff', 'temp_stop'];
  var CLOCK_FIELDS = ['year_set', 'month_set', 'mday_set', 'hour_set', 'min_set', 'sec_set'];
  var TIMER_FIELDS = [];
  for (var row = 1; row <= 8; row++) {
    TIMER_FIELDS.push('t' + row + '_onhour', 't' + row + '_onmin',
                      't' + row + '_offhour', 't' + row + '_offmin');
  }

  page.serialOpen = function () {
    return $('#com_op').text() === SERIAL_OPEN;
  };

  page.linkOpen = function () {
    return $('#com_op').text() !== SERIAL_CLOSED || $('#btn_tcp_connect').text() !== TCP_CLOSED;
  };

  // A page logged in to an account from another machine shows the program's
  // links as they stand, so that it polls what the station opened (a viewer
  // may not open one); `links` as GET /alarms gives them. The station's own
  // page keeps its links as it opened them.
  page.followLinks = function (links) {
    if (!page.account || !links) return;
    $('#com_op').text(links.serial ? SERIAL_OPEN : SERIAL_CLOSED);
    $('#btn_tcp_connect').text(links.tcp ? TCP_OPEN : TCP_CLOSED);
  };

  // ---- settings ----

  // The address the page shows until the stored settings arrive.
  page.defaultAddress = function () {
    var address = ['192', '168', '2', '201'];
    IP_FIELDS.forEach(function (id, i) { $('#' + id).val(address[i]); });
  };

  var fillDevices = page.fillDevices = function (count) {
    var list = $('#devid_sel').empty();
    for (var n = 1; n <= Number(count); n++) {
      list.append($('<option>').val(String(n)).text('当前设备' + n));
    }
  };

  page.readSettings = function () {
    return call(command('read_menu', [])).then(function (reply) {
      var r = parse(reply);
      if (!r.json) return say('read_menu return is not json！');
      if (!succeeded(r.obj, 'read_menu', 'success')) return say('read_menu failed！');
      say('read_menu ok！');
      var m = r.obj;
      $('#protocol_sel').val(shown(member(m, 'protocol_sel')));
      $('#com_sel').append($('<option>').val('0').text(shown(member(m, 'com_sel'))));
      $('#devqty_sel').val(shown(member(m, 'devqty_sel')));
      fillDevices(member(m, 'devqty_sel'));
      $('#devid_sel').val(shown(member(m, 'devid_sel')));
      IP_FIELDS.forEach(function (id) { $('#' + id).val(shown(member(m, id))); });
    });
  };

  function writeSettings() {
    var members = [
      ['protocol_sel', selectedValue('protocol_sel')],
      ['com_sel', quoted(selectedText('com_sel'))],
      ['devqty_sel', selectedValue('devqty_sel')],
      ['devid_sel', deviceValue()]
    ];
    IP_FIELDS.forEach(function (id) { members.push([id, field(id)]); });
    return call(command('write_menu', members)).then(function (reply) {
      var r = parse(reply);
      if (!r.json) return;
      say(succeeded(r.obj, 'write_menu', 'success') ? 'write_menu ok！' : 'write_menu failed！');
    });
  }

  // ---- port search and links ----

  page.findPorts = function () {
    say('开始查找可用的串口...');
    $('#com_sel').empty();
    return call(command('com_find', [])).then(function (reply) {
      var r = parse(reply);
      if (!r.json) return;
      if (String(member(r.obj, 'type')) !== 'com_ready') return say('obj type err');
      var list = member(r.obj, 'com_list');
      if (!$.isArray(list)) list = [];
      list.forEach(function (entry) {
        var name = shown(member(entry, 'name'));
        $('#com_sel').append($('<option>').val(name).text(name));
      });
      say('找到' + list.length + '个串口');
    });
  };

  function setLinkControls(ids, disabled) {
    ids.forEach(function (id) { $('#' + id).prop('disabled', disabled); });
  }

  var SERIAL_LOCKS = ['protocol_sel', 'com_sel', 'devqty_sel', 'com_find', 'btn_tcp_connect'];
  var TCP_LOCKS = ['com_op', 'protocol_sel', 'com_sel', 'devqty_sel', 'com_find'];

  function serialMembers() {
    // The program's serial link is one for both families; it is always opened as RK.
    return [['protocol', quoted('RK-PLC-485')],
            ['com_port', quoted(selectedText('com_sel'))],
            ['dev_qty', selectedValue('devqty_sel')]];
  }

  page.serialButton = async function () {
    var isRtu = RTU_PROTOCOLS.indexOf(protocolText()) >= 0;
    if ($('#com_op').text() === SERIAL_CLOSED) {
      if (!isRtu) return say('通信协议必须选择RTU类!');
      if (selectedText('com_sel') === '') return say('请先选择串口');
      await writeSettings();
      var r = parse(await call(command('com_open', serialMembers())));
      if (!r.json) return;
      if (!succeeded(r.obj, 'MODBUS-RTU_start', 'success')) return say('操作失败!');
      $('#com_op').text(SERIAL_OPEN);
      setLinkControls(SERIAL_LOCKS, true);
      await readTimers();
      await readTemperatures();
    } else {
      if (!isRtu) return;
      if (selectedText('com_sel') === '') return say('请先选择串口');
      var reply = await call(command('com_close', serialMembers()));
      var c = parse(reply);
      if (!c.json) return say(reply);
      if (!succeeded(c.obj, 'MODBUS-RTU_stop', 'success')) return say('操作失败!');
      $('#com_op').text(SERIAL_CLOSED);
      setLinkControls(SERIAL_LOCKS, false);
      page.strip.hide();
    }
  };

  page.tcpButton = async function () {
    var reply, r;
    if ($('#btn_tcp_connect').text() === TCP_CLOSED) {
      var ip = IP_FIELDS.map(field);
      if (ip.some(function (part) { return part === ''; })) return say('IP不能为空!');
      if (TCP_PROTOCOLS.indexOf(protocolText()) < 0) return say('通信协议必须选择TCP类!');
      await writeSettings();
      say('开始连接...');
      reply = await call(command('tcp_connect', [['protocol', quoted(protocolText())],
                                                 ['ip', quoted(ip.join('.'))]]));
      r = parse(reply);
      if (!r.json) return say(reply);
      if (!succeeded(r.obj, 'tcp_connect', 'success')) return say('连接失败!');
      setLinkControls(TCP_LOCKS, true);
      $('#btn_tcp_connect').text(TCP_OPEN);
      say('连接成功!');
      await readTimers();
      await readTemperatures();
    } else {
      reply = await call(command('tcp_disconnect', []));
      r = parse(reply);
      if (!r.json) return say(reply);
      if (!succeeded(r.obj, 'tcp_disconnect', 'success')) return say('断开失败!');
      setLinkControls(TCP_LOCKS, false);
      $('#btn_tcp_connect').text(TCP_CLOSED);
      say('断开成功!');
    }
  };

  // The protocol of the cabinet last shown over a link (1..4; 0: none) when
  // it is of the link's family; else the one selected when it is; else the
  // family's first.
  function fitProtocol(value, family) {
    var kept = $('#protocol_sel option[value="' + Number(value) + '"]');
    if (kept.length && family.indexOf(kept.text()) >= 0) return $('#protocol_sel').val(kept.val());
    if (family.indexOf(protocolText()) >= 0) return;
    $('#protocol_sel option').each(function () {
      if (family.indexOf($(this).text()) < 0) return true;
      $('#protocol_sel').val($(this).val());
      return false;
    });
  }

  // At load: the links as they stand at the program (opened from another
  // page, or again after a restart), shown as if this page had opened them,
  // so that it polls them and can close them.
  page.showLinks = function () {
    return fetch('/links', { credentials: 'same-origin', cache: 'no-store', headers: { 'X-Tarnplc-Call': '1' } })
      .then(function (response) { return response.ok ? response.json() : null; })
      .then(function (links) {
        var serial = links && links.serial && links.serial.open ? links.serial : null;
        var tcp = links && links.tcp && links.tcp.open ? links.tcp : null;
        if (serial) {
          var listed = $('#com_sel option').filter(function () { return $(this).text() === serial.port; });
          if (!listed.length) listed = $('<option>').val(serial.port).text(serial.port).appendTo('#com_sel');
          $('#com_sel').val(listed.first().val());
          fitProtocol(serial.protocol, RTU_PROTOCOLS);
          $('#com_op').text(SERIAL_OPEN);
          setLinkControls(SERIAL_LOCKS, true);
        }
        if (tcp) {
          String(tcp.address).split('.').forEach(function (part, i) { $('#' + IP_FIELDS[i]).val(part); });
          fitProtocol(tcp.protocol, TCP_PROTOCOLS);
          $('#btn_tcp_connect').text(TCP_OPEN);
          setLinkControls(TCP_LOCKS, true);
        }
        // Each link's locks hold the other's button; with both open, either may close.
        if (serial && tcp) setLinkControls(['com_op', 'btn_tcp_connect'], false);
        var slave = (tcp || serial || {}).slave;
        if (slave && $('#devid_sel option[value="' + slave + '"]').length) $('#devid_sel').val(String(slave));
      })
      .catch(function () {});
  };

  // ---- operator commands and forms ----

  page.switchOutput = function (id) {
    var m = /^(on|off)([1-8])$/.exec(id);
    if (!m) return Promise.resolve();
    var text = command('coil_write', [['protocol', quoted(protocolText())],
                                      ['coil_num', String(Number(m[2]) - 1)],
                                      ['coil_val', m[1] === 'on' ? '1' : '0'],
                                      ['slave_id', deviceValue()]]);
    return call(text).then(say);
  };

  // Commands answered by one of two fixed messages; no message when the reply is not JSON.
  var SIMPLE = {
    estop: ['estop', '紧急停止成功！', '紧急停止失败！'],
    autostart: ['autostart', '一键启动成功！', '一键启动失败！'],
    autostop: ['autostop', '一键停止成功！', '一键停止失败！'],
    setmode_auto: ['setmode_auto', '设置自动模式成功！', '设置自动模式失败！'],
    setmode_manual: ['setmode_manual', '设置手动模式成功！', '设置手动模式失败！'],
    btn_tmren: ['set_tmren', '启用定时器成功！', '启用定时器失败！'],
    btn_tmrdis: ['set_tmrdis', '关闭定时器成功！', '关闭定时器失败！'],
    tmr_wday_up: ['tmr_wday_up', 'TMR_WDAY_UP ok！', 'TMR_WDAY_UP failed！'],
    tmr_wday_down: ['tmr_wday_down', 'tmr_wday_down ok！', 'tmr_wday_down failed！']
  };

  page.simpleCommand = function (key) {
    var entry = SIMPLE[key];
    var text = command(entry[0], [['slave_id', deviceValue()], ['protocol', quoted(protocolText())]]);
    return call(text).then(function (reply) {
      var r = parse(reply);
      if (!r.json) return;
      var ok = succeeded(r.obj, entry[0], 'success');
      say(ok ? entry[1] : entry[2]);
      if (ok && /^tmr_wday_/.test(entry[0]) && has(r.obj, 'tmr_wday')) {
        $('#tmr_wday').text(shown(member(r.obj, 'tmr_wday')));
      }
    });
  };

  // Zones of the 128 by 128 selector picture: over "自动" and over "手动".
  page.modeZone = function (x, y) {
    if (x < 50 && y < 40) return 'setmode_auto';
    if (x > 75 && y < 40) return 'setmode_manual';
    return null;
  };

  var readTimers = page.readTimers = function () {
    TIMER_FIELDS.forEach(function (id) { $('#' + id).val(''); });
    for (var n = 1; n <= 8; n++) $('#t' + n + '_en').prop('checked', false);
    $('#tmr_wday').text('?');
    return call(command('tmr_read', target())).then(function (reply) {
      var r = parse(reply);
      if (!r.json) return say(reply);
      if (!succeeded(r.obj, 'tmr_read', '0')) return say('读取定时器失败!');
      say('读取定时器成功!');
      TIMER_FIELDS.forEach(function (id) { $('#' + id).val(shown(member(r.obj, id))); });
      for (var n = 1; n <= 8; n++) {
        $('#t' + n + '_en').prop('checked', page.is(member(r.obj, 't' + n + '_en'), 1));
      }
      if (has(r.obj, 'tmr_wday')) $('#tmr_wday').text(shown(member(r.obj, 'tmr_wday')));
    });
  };

  page.writeTimers = function () {
    var members = target();
    TIMER_FIELDS.forEach(function (id) { members.push([id, field(id)]); });
    for (var n = 1; n <= 8; n++) {
      members.push(['t' + n + '_en', $('#t' + n + '_en').prop('checked') ? '65280' : '0']);
    }
    return call(command('tmr_write', members)).then(say);
  };

  var readTemperatures = page.readTemperatures = function () {
    TEMP_FIELDS.forEach(function (id) { $('#' + id).val(''); });
    return call(command('temp_read', target())).then(function (reply) {
      say(reply);
      var r = parse(reply);
      if (!r.json) return;
      if (!succeeded(r.obj, 'temp_read', '0')) return say('读取温度参数失败!');
      say('读取温度参数成功!');
      TEMP_FIELDS.forEach(function (id) { $('#' + id).val(shown(member(r.obj, id))); });
    });
  };

  // The clock and temperature forms refuse to send with an empty field.
  function sendForm(name, ids) {
    if (ids.some(function (id) { return field(id) === ''; })) {
      say('时间输入不能为空!');
      return Promise.resolve();
    }
    var members = target();
    ids.forEach(function (id) { members.push([id, field(id)]); });
    return call(command(name, members)).then(say);
  }

  page.writeTemperatures = function () { return sendForm('temp_write', TEMP_FIELDS); };
  page.setClock = function () { return sendForm('rtc_set', CLOCK_FIELDS); };
})(jQuery, tarnplc);
