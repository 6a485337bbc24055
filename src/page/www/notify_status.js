// Operator page: the banner of notifications that keep failing. Looks at the
// program's outbox every few seconds; the banner stays while a message keeps
// failing or one was given up since its channel last delivered one.
(function () {
  'use strict';

  var LOOK_MS = 5000;
  var banner = document.querySelector('.banners .notify-failed');
  if (!banner) return;
  banner.style.cssText = 'padding:8px;background:#ffcdd2;color:#b71c1c;border-bottom:3px solid #d32f2f;' +
    'font-size:20px;font-weight:bold;text-align:center';

  function show(status) {
    if (!status || !status.failing) {
      banner.hidden = true;
      return;
    }
    banner.textContent = '通知发送失败：' + status.answer + '（' + status.failing +
      '条通知未能送达，请检查通知设置）';
    banner.hidden = false;
  }

  function look() {
    fetch('/alarms/notify', {
      credentials: 'same-origin',
      cache: 'no-store',
      headers: { 'X-Tarnplc-Call': '1' }
    }).then(function (response) {
      // A program without a history has no outbox: nothing to show.
      return response.ok ? response.json() : null;
    }).then(show, function () {
      // The program out of reach is the other banner's to say.
    }).then(function () {
      setTimeout(look, LOOK_MS);
    });
  }

  look();
})();
