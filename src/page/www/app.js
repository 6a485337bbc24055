// Operator page: the wiring at load. Every control's command waits its turn
// in the one queue of calls.js.
(function ($, page) {
  'use strict';

  // Enter and Escape do nothing anywhere on the page.
  function swallowEnterEscape(e) {
    if (e.keyCode === 13 || e.keyCode === 27) {
      e.preventDefault();
      e.stopImmediatePropagation();
    }
  }

  // Fields hold decimal digits only. Besides the key release this also runs on
  // every other change of the text (paste, drop), because the field text is
  // written into the command text as it stands.
  function digitsOnly(e) {
    if (e.type === 'input' && e.originalEvent && e.originalEvent.isComposing) return;
    var digits = this.value.replace(/[^0-9]/g, '');
    if (digits !== this.value) this.value = digits;
  }

  function bind(selector, event, task) {
    $(document).on(event, selector, function (e) {
      var element = this;
      page.enqueue(function () { return task.call(element, e); });
    });
  }

  function simple(key) {
    return function () { return page.simpleCommand(key); };
  }

  $(function () {
    var alarm = page.alarm;
    alarm.player.element = $('#bgwave')[0];
    alarm.player.hint = $('.sound-hint')[0];
    page.reach.banner = $('.unreachable');
    page.strip.element = $('.cabinets');
    page.alarms.list = $('.alarm-list');
    page.alarms.count = $('.alarm-count');
    alarm.player.prime();
    document.addEventListener('click', alarm.resume, true);
    window.addEventListener('keydown', swallowEnterEscape, true);
    window.addEventListener('keypress', swallowEnterEscape, true);
    $(document).on('keyup input', 'input[type=text]', digitsOnly);
    $(document).on('dragstart', 'img', function () { return false; });

    page.defaultAddress();
    // The box is part of the page but never shown; it stays checked.
    $('#refresh_en').prop('checked', true).css('visibility', 'hidden');

    $(document).on('click', '.cabinets .cabinet', page.strip.choose);
    // Outside the command queue: see alarms.js.
    $('#btn_silence').on('click', function () { page.alarms.silence(); });
    $('#btn_ack_all').on('click', function () { page.alarms.acknowledge(); });
    $(document).on('click', '.alarm-list .ack', function () {
      page.alarms.acknowledge(Number($(this).closest('tr').attr('data-id')));
    });

    $('#devqty_sel').on('change', function () {
      page.fillDevices($(this).val());
      $('#devid_sel').prop('selectedIndex', 0);
    });

    // A page logged in to an account names it and can log out; the
    // station's own window has no account.
    fetch('/account', { credentials: 'same-origin', headers: { 'X-Tarnplc-Call': '1' } })
      .then(function (response) { return response.ok ? response.json() : {}; })
      .then(function (who) {
        if (!who.account) return;
        page.account = who.account;
        var roles = { viewer: '查看', operator: '操作员', admin: '管理员' };
        $('#account_name').text('账户：' + who.account + '（' + (roles[who.role] || who.role) + '）');
        $('.logout').prop('hidden', false);
      }, function () {});
    $('.logout button').on('click', function () {
      fetch('/logout', { method: 'POST', credentials: 'same-origin' })
        .then(function () { window.location.assign('/login'); });
    });

    // The history (and the notification settings) open in a window of the
    // program's own, like this one, where the program has one; else as the
    // plain link it is.
    $('.history-link, .notify-link').on('click', function (e) {
      var href = this.href;
      e.preventDefault();
      fetch($(this).data('window') || '/window/history', { method: 'POST', credentials: 'same-origin', headers: { 'X-Tarnplc-Call': '1' } })
        .then(function (response) { if (!response.ok) throw new Error(response.status); })
        .catch(function () { window.open(href, '_blank', 'noopener'); });
    });

    // With remote access on, where other machines reach the page and the
    // certificate's fingerprint, for their users to compare with what their
    // browser shows.
    fetch('/remote', { credentials: 'same-origin', cache: 'no-store', headers: { 'X-Tarnplc-Call': '1' } })
      .then(function (response) { return response.ok ? response.json() : null; })
      .then(function (remote) {
        if (!remote) return;
        var where = remote.address === '0.0.0.0' ? ' 端口 ' + remote.port : '://' + remote.address + ':' + remote.port;
        $('.remote').text('远程访问 https' + where + '　证书指纹 SHA-256 ' + remote.fingerprint)
          .prop('hidden', false);
      })
      .catch(function () {});

    bind('#com_find', 'click', page.findPorts);
    bind('#com_op', 'click', page.serialButton);
    bind('#btn_tcp_connect', 'click', page.tcpButton);
    bind('.sw', 'click', function () { return page.switchOutput(this.id); });
    ['autostart', 'autostop', 'btn_tmren', 'btn_tmrdis', 'tmr_wday_up', 'tmr_wday_down'].forEach(function (id) {
      bind('#' + id, 'click', simple(id));
    });
    bind('#btn_tmr_read', 'click', page.readTimers);
    bind('#btn_tmr_write', 'click', page.writeTimers);
    bind('#btn_temp_read', 'click', page.readTemperatures);
    bind('#btn_temp_write', 'click', page.writeTemperatures);
    bind('#btn_plcrtc_set', 'click', page.setClock);

    $('#img_automanual').on('click', function (e) {
      var offset = $(this).offset();
      var zone = page.modeZone(e.pageX - offset.left, e.pageY - offset.top);
      if (zone) page.enqueue(simple(zone));
    });

    // The stop goes out as the button goes down, not on release. The picture
    // follows the button at once; the command waits its turn in the queue.
    $('#estop').on('mousedown', function () {
      $(this).attr('src', page.PICTURE.estopHeld);
      page.enqueue(simple('estop'));
    }).on('mouseup', function () {
      $(this).attr('src', page.PICTURE.estopAtRest);
    });

    page.enqueue(page.readSettings);
    page.enqueue(page.showLinks);
    page.startTicks(page.tick);
  });
})(jQuery, tarnplc);
